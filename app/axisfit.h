// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef AXISFIT_H
#define AXISFIT_H

#include <QObject>
#include <QSharedPointer>
#include <QSize>

class QCustomPlot;
class FittedTicker;

// The plot's axes at any font and size. Each axis ticks at the finest of a
// few steps whose labels keep apart at the length the axis has (a space
// between two side by side, a line between two above one another): the time
// axis, counted in samples, in quarters, halves or whole seconds, the
// amplitude in fifths, quarters, halves or whole. At the drawn size and
// fonts that is the finest of them, as the plot has always shown.
class AxisFit : public QObject {
    Q_OBJECT

public:
    explicit AxisFit(QCustomPlot* plot);
    ~AxisFit() override;

    // The least size at which each axis's label stays within its axis's
    // length, at the plot's fonts now.
    static QSize minimumSize(const QCustomPlot* plot);

private:
    void laidOut();

    QCustomPlot* m_plot;
    QSharedPointer<FittedTicker> m_time;
    QSharedPointer<FittedTicker> m_level;
};

#endif // AXISFIT_H
