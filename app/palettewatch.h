// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PALETTEWATCH_H
#define PALETTEWATCH_H

#include <QObject>

class QCustomPlot;
class QWidget;
class WindowColours;

// Keeps the keys, the plot and the markers in the colours of the window's
// palette (WindowColours), light or dark, from the start and whenever the
// palette changes: a desktop switching to a dark theme while the program
// runs, say.
class PaletteWatch : public QObject {
    Q_OBJECT

public:
    explicit PaletteWatch(QWidget* window);

    // The plot's background, axes, grid, texts and curve in these colours.
    static void colourPlot(QCustomPlot* plot, const WindowColours& colours);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QWidget* m_window;
};

#endif // PALETTEWATCH_H
