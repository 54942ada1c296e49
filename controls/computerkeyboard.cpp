// SPDX-License-Identifier: GPL-3.0-or-later
#include "computerkeyboard.h"
#include "controls/polyphony.h"

#include "formkeys.h"
#include "keyboardlayout.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>
#include <qpa/qplatformnativeinterface.h>

// The XKB header names a struct member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace {

// X's own auto-repeat sends a release and a press with one timestamp for
// every repeat of a held key. Qt's X11 platform marks the pair as a repeat
// only if the press is already in its event queue when it handles the
// release; on a busy machine it often is not yet, and the pair reads as
// the letter let go and struck again: the note restarts at every repeat.
// With XKB's detectable auto-repeat the server sends only the presses while
// a key is held, and one release when it comes up, so every release that
// arrives is real and is acted on at once. On other platforms, or a server
// without XKB, nothing changes.
void askForDetectableAutoRepeat()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* connection = native
        ? static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"))
        : nullptr;
    if (!connection)
        return;
    // Qt has set up XKB on its connection already. The reply only says
    // whether the server agreed; no need to wait for it.
    const xcb_xkb_per_client_flags_cookie_t cookie = xcb_xkb_per_client_flags(connection,
        XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    xcb_discard_reply(connection, cookie.sequence);
    xcb_flush(connection);
}

} // namespace

QStringList ComputerKeyboard::letterNames() const
{
    QStringList names;
    for (int position = 0; position < KeyboardLayout::kPositions; position++)
        names << m_layout->character(position);
    return names;
}

ComputerKeyboard::ComputerKeyboard(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_startNote(window->findChild<QComboBox*>("comboBox"))
    , m_layout(new KeyboardLayout(this))
{
    for (QToolButton* key : formKeys(window))
        m_keys.push_back(key);

    auto* quit = window->findChild<QPushButton*>("pushButton_quit");
    auto* stop = window->findChild<QPushButton*>("pushButton_Stop");
    // Ctrl+Q is the menu bar's File > Quit.
    connect(new QShortcut(QKeySequence(stopKey), window), &QShortcut::activated, stop,
        &QPushButton::click);

    // The form's widgets were created in an order of their own; Tab should
    // walk them as they are laid out: envelope, keys, volume, start note,
    // Stop, Quit.
    QVector<QWidget*> order;
    for (const char* name :
        { "verticalSlider_A", "verticalSlider_D", "verticalSlider_SL", "verticalSlider_R" })
        order.push_back(window->findChild<QSlider*>(name));
    for (QToolButton* key : formKeys(window))
        order.push_back(key);
    order << window->findChild<QSlider*>("verticalSlider_volume") << m_startNote.data() << stop
          << quit;
    for (int i = 0; i + 1 < order.size(); i++)
        QWidget::setTabOrder(order[i], order[i + 1]);

    // On the application, so that letters play whichever widget has the
    // focus; the widgets never see them (a combo box would search its items).
    qApp->installEventFilter(this);
    askForDetectableAutoRepeat();
}

void ComputerKeyboard::playIn(QWidget* window)
{
    if (!isOurs(window))
        m_alsoIn.push_back(window);
}

bool ComputerKeyboard::isOurs(const QWidget* window) const
{
    if (!window)
        return false;
    if (window == m_window)
        return true;
    for (const QPointer<QWidget>& w : m_alsoIn)
        if (w == window)
            return true;
    return false;
}

bool ComputerKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowDeactivate && watched->isWidgetType()
        && isOurs(static_cast<QWidget*>(watched))) {
        // The releases would go to another window: let go now rather than
        // leave a note hanging. From one of ours to the other they come
        // to us still (the application's active window is the new one).
        if (!isOurs(QApplication::activeWindow())) {
            releaseAll();
            m_down.clear();
        }
        return false;
    }
    // X11's layout changes come to the layout itself, with or without the
    // focus; this is the platforms' own notice.
    if (type == QEvent::KeyboardLayoutChange) {
        m_layout->scheduleReload();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // A key event reaches the QWindow first and then the focus widget; act
    // once, on the widget, and only for our windows.
    if (!watched->isWidgetType() || !isOurs(static_cast<QWidget*>(watched)->window()))
        return false;

    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int position = m_layout->positionOf(keyEvent);
    if (position < 0)
        return false;
    const bool repeat
        = keyEvent->isAutoRepeat() || (type == QEvent::KeyPress && m_down.contains(position));
    if (type == QEvent::KeyRelease) {
        // A release is the letter's however the modifiers changed meanwhile.
        if (!repeat) {
            m_down.removeOne(position);
            if (position < KeyboardLayout::kPianoKeys)
                release(position);
        }
        return true;
    }
    // A held key repeats: Qt marks the repeats or, with detectable
    // auto-repeat, they are presses of a key already down. Either way it is
    // one press, and one that began with Ctrl stays Ctrl's when Ctrl comes up.
    if (!repeat)
        m_down.push_back(position);
    // Ctrl+S, Alt+F and the like belong to the shortcuts and widgets.
    if (keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    m_layout->noticeText(position, keyEvent->text());
    if (!repeat) {
        if (position == KeyboardLayout::kOctaveDown || position == KeyboardLayout::kOctaveUp)
            moveOctave(position == KeyboardLayout::kOctaveDown ? -1 : 1);
        else
            press(position);
    }
    return true;
}

void ComputerKeyboard::press(int key)
{
    QToolButton* button = m_keys[key];
    if (!button || m_held.contains(key))
        return;
    m_held.push_back(key);
    m_sounding = key;
    button->setDown(true);
    emit button->pressed();
}

void ComputerKeyboard::release(int key)
{
    QToolButton* button = m_keys[key];
    if (!button || !m_held.removeOne(key))
        return;
    button->setDown(false);
    // One voice, last-note priority: only the sounding letter's release
    // ends the note; the others were already cut off by a later press. With
    // the voice pool every letter holds a note of its own.
    const Polyphony* voices = Polyphony::of(m_window);
    if (key != m_sounding && !(voices && voices->isActive()))
        return;
    if (key == m_sounding)
        m_sounding = -1;
    emit button->released();
}

void ComputerKeyboard::releaseAll()
{
    while (!m_held.isEmpty())
        release(m_held.last());
}

void ComputerKeyboard::moveOctave(int step)
{
    if (!m_startNote)
        return;
    // The box's items are the octaves from 24 to 96; its slot sets the start
    // note. A letter already down keeps its note until it comes up.
    const int index = qBound(0, m_startNote->currentIndex() + step, m_startNote->count() - 1);
    m_startNote->setCurrentIndex(index);
}
