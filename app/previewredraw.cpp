// SPDX-License-Identifier: GPL-3.0-or-later
#include "previewredraw.h"

#include "axisfit.h"
#include "synth/constants.h"

#include <qcustomplot.h>

namespace {

// A displayed frame at 60 Hz.
constexpr int kFrameMs = 16;

// Samples are counted on the axis in seconds.
void labelAxes(QCustomPlot* plot)
{
    new AxisFit(plot);
    plot->xAxis->setLabel("time (s)");
    plot->yAxis->setLabel("amplitude");
}

} // namespace

PreviewRedraw::PreviewRedraw(std::function<void()> draw, QObject* parent)
    : QObject(parent)
    , m_draw(std::move(draw))
{
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &PreviewRedraw::frameEnded);
}

void PreviewRedraw::request()
{
    if (m_frame.isActive()) {
        m_pending = true;
        return;
    }
    m_pending = false;
    m_draw();
    m_frame.start(kFrameMs);
}

void PreviewRedraw::drawn()
{
    m_pending = false;
}

void PreviewRedraw::flush()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_draw();
}

void PreviewRedraw::frameEnded()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_draw();
    m_frame.start(kFrameMs);
}

void PreviewRedraw::drawInto(QCustomPlot* plot, const std::vector<double>& envelope)
{
    // Kept from one redraw to the next: fresh vectors of this size cost more
    // in page faults than the whole simulation. The keys only ever need
    // extending.
    static QVector<double> keys;
    static QVector<double> values;
    const int count = static_cast<int>(envelope.size());
    for (int k = keys.size(); k < count; k++)
        keys.append(k);
    keys.resize(count);
    values.resize(count);
    double* v = values.data();
    for (int k = 0; k < count; k++)
        v[k] = envelope[static_cast<size_t>(k)];

    if (plot->graphCount() == 0) {
        plot->addGraph();
        labelAxes(plot);
    }
    // The keys ascend by construction; telling the graph so spares it a sort
    // that costs about ten times the rest of the redraw.
    plot->graph(0)->setData(keys, values, true);
    plot->xAxis->setRange(0, kPreviewFrames);
    plot->yAxis->setRange(0, 1);
    plot->replot(QCustomPlot::rpRefreshHint);
}
