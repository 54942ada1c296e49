// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/playhead.h"
#include "synth/constants.h"
#include "synth/voicestate.h"
#include "ui_mainwindow.h"

// The same stage machine as the renderer, stepped offline over a two-second
// window. The sustain plateau is sized so the release ends at its right edge.
void MainWindow::stuffEnvelopeVector()
{
    calcADSR_start_end_points();

    const double aInc = ld(attackInc);
    const double dInc = ld(decayInc);
    const double rInc = ld(releaseInc);
    const double level = ld(lvlS);
    const int n = kPreviewFrames - sampEndD - sampLenR;

    double amp = 0.0;
    int stage = 0;
    for (int i = 0; i < kPreviewFrames; i++) {
        if (i <= sampEndA) {
            amp = amp + aInc;
            if (amp >= 1.0) {
                amp = 1.0;
                stage = 1;
            }
            venv.push_back(amp);
            continue;
        }
        switch (stage) {
        case 1:
            amp = amp - dInc;
            if (amp < level) {
                amp = level;
                stage = 2;
            }
            venv.push_back(amp);
            break;
        case 2:
            if (n >= 1) {
                venv.insert(venv.end(), n, level);
                stage = 3;
            }
            break;
        case 3:
            amp = amp - rInc;
            if (amp < 0.0)
                amp = 0.0;
            venv.push_back(amp);
            break;
        default:
            break;
        }
    }
}

namespace {

// Samples are counted on the axis in seconds, every quarter of a second.
void labelAxes(QCustomPlot* plot)
{
    QSharedPointer<QCPAxisTickerText> seconds(new QCPAxisTickerText);
    for (int q = 0; q <= 8; q++)
        seconds->addTick(q * 11025.0, QString::number(q * 0.25));
    seconds->setSubTickCount(4);
    plot->xAxis->setTicker(seconds);
    plot->xAxis->setLabel("time (s)");
    plot->yAxis->setLabel("amplitude");
}

} // namespace

void MainWindow::plotEnvelope()
{
    venv.clear(); // keeps the storage: later redraws append without reallocating
    stuffEnvelopeVector();

    // Kept from one redraw to the next: a dragged slider redraws for every
    // value, and fresh vectors of this size cost more in page faults than
    // the whole simulation. The keys only ever need extending.
    static QVector<double> keys;
    static QVector<double> values;
    const int count = static_cast<int>(venv.size());
    for (int k = keys.size(); k < count; k++)
        keys.append(k);
    keys.resize(count);
    values.resize(count);
    double* v = values.data();
    for (int k = 0; k < count; k++)
        v[k] = venv[static_cast<size_t>(k)];

    QCustomPlot* plot = ui->customPlot;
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

    st(adsrState, 0);
    // After the stage: the playhead places buffers made from here on, which
    // start the attack again, on the new preview.
    if (playhead)
        playhead->previewChanged();
}
