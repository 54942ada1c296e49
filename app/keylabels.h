// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef KEYLABELS_H
#define KEYLABELS_H

#include <QObject>
#include <QPointer>
#include <QVector>

#include "windowcolours.h"

class KeyboardLayout;
class QComboBox;
class QToolButton;
class QWidget;

// The keys say what they are: each shows its note, with the octave on the
// Cs, and below it, smaller, the character of the computer key that plays
// it on the user's layout; light and dark keys are coloured like a piano's,
// and a key that is down (by the mouse, a letter or MIDI) shows pressed.
// The colours are WindowColours' for the palette.
// The start-note box names its notes too, and the keys their accessible
// names. Everything follows the start note and the layout.
class KeyLabels : public QObject {
    Q_OBJECT

public:
    KeyLabels(QWidget* window, const KeyboardLayout* layout);

    // The keys in these colours from now on.
    void setColours(const WindowColours& colours);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relabel();
    void paintKey(QToolButton* key, int offset);

    QVector<QPointer<QToolButton>> m_keys;
    QPointer<QComboBox> m_startNote;
    QPointer<const KeyboardLayout> m_layout;
    WindowColours m_colours;
};

#endif // KEYLABELS_H
