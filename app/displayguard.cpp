// SPDX-License-Identifier: GPL-3.0-or-later
#include "displayguard.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Holds back Qt's log messages while the application object is being built, and turns the fatal
// one about a missing platform plugin into a single line on standard error. The constructor
// installs holdMessage(), which copies each ordinary message into a list. On that fatal text,
// explain() searches the list for the cause and the process exits with status 1; on another fatal
// one, the list is replayed first. Otherwise release(), called directly or by the destructor,
// restores the earlier handler and replays the list in order.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    QByteArray function;
    QByteArray category;
    int line;
    QString text;
};

// Taken by holdMessage() and release() around each use of the list. explain() and replay() rely on
// their caller holding it and must not lock it again: the mutex is not recursive.
std::mutex heldLock;
std::vector<HeldMessage> held;
// Also the sign that a guard is armed: release() does nothing while it is null.
QtMessageHandler previous = nullptr;

QString firstMatch(const QString& pattern, const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// What went wrong, in the words of a user who did not choose a platform
// plugin: which display could not be opened, or which platform is missing.
QString explain(const QString& fatal)
{
    QString log;
    for (const HeldMessage& m : held)
        log += m.text + '\n';
    const QRegularExpressionMatch display
        = QRegularExpression(QStringLiteral("could not connect to display ?(\\S*)")).match(log);
    // Tested before the plugin messages, since it names the closer cause. A log with "could not
    // connect to display :5" captures ":5"; with nothing after "display", the capture is empty.
    if (display.hasMatch()) {
        if (display.captured(1).isEmpty())
            return QStringLiteral("no display to show the window on: DISPLAY is not set "
                                  "(is a desktop session running?)");
        return QStringLiteral("cannot open the display %1 (is a desktop session running? "
                              "is DISPLAY right?)")
            .arg(display.captured(1));
    }
    const QString missing
        = firstMatch(QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""), log);
    if (!missing.isEmpty()) {
        const QString available
            = firstMatch(QStringLiteral("Available platform plugins are: ([^\\n]*)\\."), fatal);
        return available.isEmpty()
            ? QStringLiteral("cannot show the window: Qt has no platform \"%1\"").arg(missing)
            : QStringLiteral("cannot show the window: Qt has no platform \"%1\" (it has %2)")
                  .arg(missing, available);
    }
    const QString failed
        = firstMatch(QStringLiteral("Could not load the Qt platform plugin \"([^\"]*)\""), log);
    return QStringLiteral("cannot show the window: the window system%1 did not start "
                          "(is a desktop session running?)")
        .arg(failed.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(failed));
}

void replay()
{
    for (const HeldMessage& m : held) {
        // The context keeps bare pointers, so the held byte arrays must outlive the call. Empty
        // ones go back to null.
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
            m.function.isEmpty() ? nullptr : m.function.constData(),
            m.category.isEmpty() ? nullptr : m.category.constData());
        previous(m.type, context, m.text);
    }
    held.clear();
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard<std::mutex> lock(heldLock);
    // The application object's one fatal end for want of a platform.
    if (type == QtFatalMsg && text.contains(QLatin1String("no Qt platform plugin"))) {
        std::fprintf(stderr, "adsr-synth: %s\n", qPrintable(explain(text)));
        // _Exit() need not flush stdio buffers, so every output stream is flushed here.
        std::fflush(nullptr);
        // The application is half built: no destructor may run.
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        replay();
        previous(type, context, text);
        return;
    }
    held.push_back({ type, context.file, context.function, context.category, context.line, text });
}

} // namespace

DisplayGuard::DisplayGuard()
{
    previous = qInstallMessageHandler(holdMessage);
}

DisplayGuard::~DisplayGuard()
{
    release();
}

void DisplayGuard::release()
{
    if (!previous)
        return;
    // Before the replay, so that a message logged during it goes to the earlier handler and not to
    // holdMessage(), which would wait for the lock held here.
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> lock(heldLock);
    replay();
    previous = nullptr;
}
