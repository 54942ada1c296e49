// SPDX-License-Identifier: GPL-3.0-or-later
#include "startuperrors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

bool dialogsOn = false;

// Shows a warning box over the window once the window is shown, then goes.
class BoxOnShow : public QObject {
public:
    BoxOnShow(QWidget* window, const QString& text)
        : QObject(window)
        , m_window(window)
        , m_text(text)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            QTimer::singleShot(0, m_window, [window = m_window, text = m_text] {
                auto* box = new QMessageBox(QMessageBox::Warning,
                    QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, window);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->show();
            });
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
    QString m_text;
};

} // namespace

void StartupErrors::setDialogs(bool on)
{
    dialogsOn = on;
}

bool StartupErrors::dialogs()
{
    return dialogsOn;
}

void StartupErrors::fatal(const QString& text)
{
    if (dialogsOn) {
        // What the console got stays first in a launcher's journal.
        std::fflush(nullptr);
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), text);
    }
    exit(1);
}

void StartupErrors::warning(QWidget* window, const QString& text)
{
    if (!dialogsOn)
        return;
    // Not before the window is on screen: the box belongs over it.
    new BoxOnShow(window, text);
}
