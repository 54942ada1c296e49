// SPDX-License-Identifier: GPL-3.0-or-later
#include "computerkeyboard.h"

#include "formkeys.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>

namespace {

// The piano rows of a QWERTY keyboard: white keys on the home row, black
// keys above them where a piano has them.
const Qt::Key kLetters[] = { Qt::Key_A, Qt::Key_W, Qt::Key_S, Qt::Key_E, Qt::Key_D, Qt::Key_F,
    Qt::Key_T, Qt::Key_G, Qt::Key_Y, Qt::Key_H, Qt::Key_U, Qt::Key_J, Qt::Key_K };

int keyOfLetter(int qtKey)
{
    for (int i = 0; i < int(sizeof(kLetters) / sizeof(kLetters[0])); i++)
        if (kLetters[i] == qtKey)
            return i;
    return -1;
}

} // namespace

ComputerKeyboard::ComputerKeyboard(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_startNote(window->findChild<QComboBox*>("comboBox"))
{
    for (QToolButton* key : formKeys(window))
        m_keys.push_back(key);

    auto* quit = window->findChild<QPushButton*>("pushButton_quit");
    auto* stop = window->findChild<QPushButton*>("pushButton_Stop");
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window), &QShortcut::activated, quit,
        &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), window), &QShortcut::activated, stop,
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
}

bool ComputerKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowDeactivate && watched == m_window) {
        // The releases would go to another window: let go now rather than
        // leave a note hanging.
        releaseAll();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // A key event reaches the QWindow first and then the focus widget; act
    // once, on the widget, and only for this window.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_window)
        return false;

    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyOfLetter(keyEvent->key());
    const bool octave = keyEvent->key() == Qt::Key_Z || keyEvent->key() == Qt::Key_X;
    if (key < 0 && !octave)
        return false;
    if (type == QEvent::KeyRelease) {
        // A release is the letter's however the modifiers changed meanwhile.
        if (!keyEvent->isAutoRepeat() && key >= 0)
            release(key);
        return key >= 0 || octave;
    }
    // Ctrl+S, Alt+F and the like belong to the shortcuts and widgets.
    if (keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // A held key repeats; it is still one press.
    if (!keyEvent->isAutoRepeat()) {
        if (octave)
            moveOctave(keyEvent->key() == Qt::Key_Z ? -1 : 1);
        else
            press(key);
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
    // ends the note; the others were already cut off by a later press.
    if (key != m_sounding)
        return;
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
