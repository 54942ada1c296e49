// SPDX-License-Identifier: GPL-3.0-or-later
#include "axisfit.h"

#include "synth/constants.h"

#include <qcustomplot.h>

#include <utility>

namespace {
// Pixels between a tick label and the widget's edge.
constexpr int kLabelGap = 2;
} // namespace

// Ticks at one of a few steps, in a unit of the axis's own (a second is
// kSampleRate of the time axis), the step chosen by fit().
class FittedTicker : public QCPAxisTicker {
public:
    FittedTicker(QCPAxis* axis, QVector<double> steps, double unit)
        : m_axis(axis)
        , m_steps(std::move(steps))
        , m_unit(unit)
        , m_step(m_steps.first())
    {
    }

    // The finest step whose labels keep apart at the axis's length now;
    // true when that is another step than the ticks were made with.
    bool fit()
    {
        const QCPAxisRect* rect = m_axis->axisRect();
        const bool across = m_axis->orientation() == Qt::Horizontal;
        const double length = across ? rect->width() : rect->height();
        const double range = m_axis->range().size() / m_unit;
        const QFontMetricsF fm(m_axis->tickLabelFont());
        double chosen = m_steps.last();
        for (double step : m_steps) {
            double need = fm.height();
            if (across) {
                double widest = 0;
                for (int k = 0; k * step <= range + 1e-9; k++)
                    widest = qMax(widest, fm.horizontalAdvance(label(k * step)));
                need = widest + fm.horizontalAdvance(QLatin1Char(' '));
            }
            // A pixel to spare for the rounding of the ticks to pixels.
            if (range > 0 && step / range * length >= need + 1) {
                chosen = step;
                break;
            }
        }
        if (chosen == m_step)
            return false;
        m_step = chosen;
        return true;
    }

protected:
    double getTickStep(const QCPRange&) override { return m_step * m_unit; }
    int getSubTickCount(double tickStep) override
    {
        return QCPAxisTicker::getSubTickCount(tickStep / m_unit);
    }
    QString getTickLabel(
        double tick, const QLocale& locale, QChar formatChar, int precision) override
    {
        return QCPAxisTicker::getTickLabel(tick / m_unit, locale, formatChar, precision);
    }

private:
    QString label(double value)
    {
        const QString format = m_axis->numberFormat();
        return QCPAxisTicker::getTickLabel(value, m_axis->parentPlot()->locale(),
            format.isEmpty() ? QLatin1Char('g') : format.at(0), m_axis->numberPrecision());
    }

    QCPAxis* m_axis;
    const QVector<double> m_steps;
    const double m_unit;
    double m_step;
};

AxisFit::AxisFit(QCustomPlot* plot)
    : QObject(plot)
    , m_plot(plot)
    , m_time(new FittedTicker(plot->xAxis, { 0.25, 0.5, 1 }, kSampleRate))
    , m_level(new FittedTicker(plot->yAxis, { 0.2, 0.25, 0.5, 1 }, 1))
{
    plot->xAxis->setTicker(m_time);
    plot->yAxis->setTicker(m_level);
    // Room above and to the right for half of the topmost and rightmost
    // tick labels, which the plot leaves out where the widget would cut them.
    const QFontMetrics y(plot->yAxis->tickLabelFont());
    const QFontMetrics x(plot->xAxis->tickLabelFont());
    QMargins margins = plot->axisRect()->minimumMargins();
    margins.setTop(qMax(margins.top(), (y.height() + 1) / 2 + kLabelGap));
    const QString last = QString::number(double(kPreviewFrames) / kSampleRate);
    margins.setRight(qMax(margins.right(), (x.horizontalAdvance(last) + 1) / 2 + kLabelGap));
    plot->axisRect()->setMinimumMargins(margins);
    connect(plot, &QCustomPlot::afterLayout, this, &AxisFit::laidOut);
}

AxisFit::~AxisFit() = default;

QSize AxisFit::minimumSize(const QCustomPlot* plot)
{
    const QMargins margins = plot->axisRect()->margins();
    auto length = [](const QCPAxis* axis) {
        return QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label());
    };
    return QSize(length(plot->xAxis) + margins.left() + margins.right(),
        length(plot->yAxis) + margins.top() + margins.bottom());
}

// The ticks were made before the layout placed the axes: made again when
// the axes' lengths now call for other steps.
void AxisFit::laidOut()
{
    const bool time = m_time->fit();
    const bool level = m_level->fit();
    if (time || level)
        m_plot->replot(QCustomPlot::rpQueuedReplot);
}
