// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef COMPUTERKEYBOARD_H
#define COMPUTERKEYBOARD_H

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

class KeyboardLayout;
class QComboBox;
class QToolButton;
class QWidget;

// The computer keyboard as an instrument: the letter rows play the form's
// keys (on QWERTY A W S E D F T G Y H U J K, low C to high C; the same
// places on any layout), the keys at Z and X move the start note an octave,
// Esc stops; Tab follows the form.
//
// A letter drives its key's button as the mouse does (down, pressed(),
// released()), so it plays through the key's own slots and shows pressed.
// The letters play while the window has the keyboard focus, and while a
// window made to play along (playIn) has it.
class ComputerKeyboard : public QObject {
    Q_OBJECT

public:
    explicit ComputerKeyboard(QWidget* window);

    // What the user's layout prints on the keys that play, low C to high C,
    // then the octave down and up keys.
    QStringList letterNames() const;
    static constexpr Qt::Key stopKey = Qt::Key_Escape;
    // Where the playing keys are, and what the user's layout prints there.
    const KeyboardLayout* layout() const { return m_layout; }
    // The letters play while this window has the focus too (one that takes
    // no text: the keys' help).
    void playIn(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press(int key);
    void release(int key);
    void releaseAll();
    void moveOctave(int step);
    bool isOurs(const QWidget* window) const;

    QWidget* m_window;
    QVector<QPointer<QWidget>> m_alsoIn;
    QVector<QPointer<QToolButton>> m_keys;
    QPointer<QComboBox> m_startNote;
    QVector<int> m_held; // keys whose letter is down, in press order
    KeyboardLayout* m_layout;
    QVector<int> m_down; // the positions of ours that are down
    int m_sounding = -1; // the key whose note sounds; -1: none of ours
};

#endif // COMPUTERKEYBOARD_H
