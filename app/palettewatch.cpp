// SPDX-License-Identifier: GPL-3.0-or-later
#include "palettewatch.h"

#include "keylabels.h"
#include "playhead.h"
#include "windowcolours.h"

#include <QEvent>

#include <qcustomplot.h>

namespace {

// The pen as it is, in another colour: QCustomPlot's widths, dashes and
// caps stay.
QPen recoloured(QPen pen, const QColor& colour)
{
    pen.setColor(colour);
    return pen;
}

} // namespace

PaletteWatch::PaletteWatch(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
    // The palette the window starts with brings no change event, so the first colouring is done
    // here, on the parts that exist by now.
    apply();
}

bool PaletteWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::PaletteChange)
        apply();
    // The event is passed on, so that the window still handles its own palette change.
    return QObject::eventFilter(watched, event);
}

void PaletteWatch::apply()
{
    const WindowColours colours = WindowColours::of(m_window->palette());
    if (auto* keys = m_window->findChild<KeyLabels*>())
        keys->setColours(colours);
    if (auto* plot = m_window->findChild<QCustomPlot*>(QStringLiteral("customPlot"))) {
        colourPlot(plot, colours);
        // Queued, so that the plot is redrawn from the event loop and several requests before then
        // become one redraw.
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
    // The search goes through all levels, as a playhead is a child of the plot. It repaints
    // itself, over the plot, when its colour is set.
    for (Playhead* playhead : m_window->findChildren<Playhead*>())
        playhead->setColour(colours.marker);
}

// Sets colours without redrawing: the caller must replot, as apply() does.
void PaletteWatch::colourPlot(QCustomPlot* plot, const WindowColours& colours)
{
    plot->setBackground(QBrush(colours.plotBackground));
    // All axes of the rect are taken, hidden ones too, so that one shown later already matches.
    for (QCPAxis* axis : plot->axisRect()->axes()) {
        axis->setBasePen(recoloured(axis->basePen(), colours.plotAxes));
        axis->setTickPen(recoloured(axis->tickPen(), colours.plotAxes));
        axis->setSubTickPen(recoloured(axis->subTickPen(), colours.plotAxes));
        axis->setTickLabelColor(colours.plotText);
        axis->setLabelColor(colours.plotText);
        QCPGrid* grid = axis->grid();
        grid->setPen(recoloured(grid->pen(), colours.plotGrid));
        grid->setZeroLinePen(recoloured(grid->zeroLinePen(), colours.plotGrid));
    }
    for (int i = 0; i < plot->graphCount(); i++)
        plot->graph(i)->setPen(recoloured(plot->graph(i)->pen(), colours.curve));
}
