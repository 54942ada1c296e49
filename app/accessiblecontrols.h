// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ACCESSIBLECONTROLS_H
#define ACCESSIBLECONTROLS_H

#include <QObject>

class QSlider;
class QWidget;

// What a screen reader says about the window's controls: each one's name
// and what it does, and for the sliders their values in the units the
// read-outs show ("500 ms" for an attack of 50 steps), kept up to date as
// they move. The keys' names follow the start note: KeyLabels sets them.
class AccessibleControls : public QObject {
    Q_OBJECT

public:
    explicit AccessibleControls(QWidget* window);

    // The slider's value as it is spoken: "500 ms", "0.25".
    static QString valueText(const QSlider* slider);
    // The slider's range in those units: "10 to 1000 ms", "0 to 1".
    static QString rangeText(const QSlider* slider);
    // What it sets: "Time to rise from silence to the peak".
    static QString purpose(const QSlider* slider);

private:
    static void describe(QSlider* slider);
};

#endif // ACCESSIBLECONTROLS_H
