// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WINDOWCOLOURS_H
#define WINDOWCOLOURS_H

#include <QColor>

class QPalette;

// The colours the window draws itself in, the keys and the plot, for the
// palette it has. With a light palette they are the ones it has always had
// (ivory and ebony keys, a white plot with black axes, a blue curve and a
// red marker). With a dark one (its window lighter in text than in
// background) the plot takes the palette's base and text, the dark keys a
// light edge that stands out from the window, and the curve and marker
// lighter shades: every text, the curve and the marker at least 4.5:1
// against what they are drawn on, the axes and edges 3:1 (WCAG AA).
class WindowColours {
public:
    struct Key {
        QColor fill, down, border, note, letter;
    };
    Key light, dark;
    QColor plotBackground, plotText, plotAxes, plotGrid, curve, marker;

    static WindowColours of(const QPalette& palette);
    static bool isDark(const QPalette& palette);

    // WCAG 2's contrast ratio of two colours, 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // The colour, mixed towards white on a dark background (black on a
    // light one) until it has at least this contrast against it.
    static QColor withContrast(const QColor& colour, const QColor& background, double ratio);
};

#endif // WINDOWCOLOURS_H
