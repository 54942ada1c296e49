// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/playhead.h"
#include "app/previewredraw.h"
#include "synth/envelopepreview.h"
#include "synth/voicestate.h"
#include "ui_mainwindow.h"

// The preview of the sliders' envelope, from the steps the note plays with.
void MainWindow::stuffEnvelopeVector()
{
    calcADSR_start_end_points();
    EnvelopePreview preview;
    preview.attackInc = ld(attackInc);
    preview.decayInc = ld(decayInc);
    preview.releaseInc = ld(releaseInc);
    preview.level = ld(lvlS);
    preview.endA = sampEndA;
    preview.endD = sampEndD;
    preview.lengthR = sampLenR;
    preview.fill(venv);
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
