// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONTROLTIPS_H
#define CONTROLTIPS_H

#include <QObject>
#include <QPointer>

class KeyboardLayout;
class QComboBox;
class QWidget;

// Every control says, when the pointer rests on it, what it does, in what
// unit and over what range: the sliders and their captions and read-outs
// ("Attack: time to rise from silence to the peak, 10 to 1000 ms"), the
// keys (their note, pitch in Hz and letter, following the start note and the
// keyboard's layout), the start-note box, Stop, Quit and the plot.
class ControlTips : public QObject {
    Q_OBJECT

public:
    explicit ControlTips(QWidget* window);

private:
    void tipKeys();

    QWidget* m_window;
    QPointer<QComboBox> m_startNote;
    QPointer<const KeyboardLayout> m_layout;
};

#endif // CONTROLTIPS_H
