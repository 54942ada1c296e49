// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef KEYBOARDLAYOUT_H
#define KEYBOARDLAYOUT_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <array>

class QKeyEvent;

// The keys of the computer keyboard that play: the piano rows and the two
// octave keys, found by where they are on the keyboard, not by what they
// print, so that QWERTY, AZERTY and QWERTZ play the same notes from the same
// places. On X11 a key event's native scan code is the X key code, and the
// keymap says which code each position has and what the user's layout
// prints there; the labels follow layout changes. Elsewhere (no scan codes)
// the letters of a QWERTY keyboard are matched by their Qt key.
class KeyboardLayout : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Positions 0 to 12 play the keys from low C to high C.
    static constexpr int kPianoKeys = 13;
    static constexpr int kOctaveDown = 13;
    static constexpr int kOctaveUp = 14;
    static constexpr int kPositions = 15;

    explicit KeyboardLayout(QObject* parent = nullptr);
    ~KeyboardLayout() override;

    // The position of the event's key; -1 for any other key.
    int positionOf(const QKeyEvent* event) const;
    // What the layout prints on a position, in upper case ("Q" on AZERTY's
    // A position); empty if it prints nothing there.
    QString character(int position) const;
    // A key event at a position whose text is not the character shown for
    // it: the layout changed under us, so read it again (once per mismatch).
    void noticeText(int position, const QString& text);

    // Reads the layout again soon; several requests make one read.
    void scheduleReload();
    // Reads the keymap now; emits changed() when a character changed.
    void reload();

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

signals:
    void changed();

private:
    bool m_byScanCode = false;
    bool m_reloadPending = false;
    int m_xkbEvent = -1; // first event number of the XKB extension on Qt's connection
    std::array<unsigned, kPositions> m_keycodes {};
    std::array<QString, kPositions> m_characters;
    std::array<QString, kPositions> m_mismatch; // text that already caused a read
};

#endif // KEYBOARDLAYOUT_H
