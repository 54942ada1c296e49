// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/playhead.h"
#include "app/previewredraw.h"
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
            // A decay with nothing to fall (sustain 1) is drawn over the
            // decay's time, so that the plateau and the release fall where
            // they do at any other level; the note holds the same 1.
            if (amp < level || (dInc <= 0.0 && i >= sampEndD - 1)) {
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

void MainWindow::plotEnvelope()
{
    venv.clear(); // keeps the storage: later redraws append without reallocating
    stuffEnvelopeVector();
    PreviewRedraw::drawInto(ui->customPlot, venv);
    if (previewRedraw)
        previewRedraw->drawn();

    st(adsrState, 0);
    // After the stage: the playhead places buffers made from here on, which
    // start the attack again, on the new preview.
    if (playhead)
        playhead->previewChanged();
}

void MainWindow::envelopeChanged()
{
    // Heard at once: the note takes the new increments from its next sample
    // and starts its attack again at its next buffer, as a redraw would make
    // it. Seen at the latest one frame later; the playhead takes the new
    // preview when it is drawn.
    calcADSR_start_end_points();
    st(adsrState, 0);
    previewRedraw->request();
}
