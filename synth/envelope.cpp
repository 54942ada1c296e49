// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "synth/constants.h"
#include "synth/envelopepreview.h"
#include "synth/notesettings.h"
#include "synth/slidersteps.h"
#include "synth/voicestate.h"
#include "ui_mainwindow.h"

// The steps from the sliders' values; the preview's stage lengths with them.
void MainWindow::calcADSR_start_end_points()
{
    // Sets the times in whole milliseconds first, because EnvelopePreview::of() takes the three of
    // them together with the level.
    msA = ui->verticalSlider_A->value() * NoteSettings::kTimeStepMs;
    msD = ui->verticalSlider_D->value() * NoteSettings::kTimeStepMs;
    const double level = NoteSettings::levelOf(ui->verticalSlider_SL->value());
    msR = ui->verticalSlider_R->value() * NoteSettings::kTimeStepMs;
    // One call yields both the increments the note is stepped by and the lengths the plot uses, so
    // the two can't disagree.
    const EnvelopePreview preview = EnvelopePreview::of(msA, msD, level, msR);
    st(attackInc, preview.attackInc);
    st(lvlS, preview.level);
    st(decayInc, preview.decayInc);
    ui->label_SLval->setNum(level);
    st(releaseInc, preview.releaseInc);
    // endD is a position counted from the start of the attack, while lengthR is a plain length.
    sampEndA = preview.endA;
    sampEndD = preview.endD;
    sampLenR = preview.lengthR;
}

void MainWindow::init_controls()
{
    ui->verticalSlider_A->setValue(50);
    ui->verticalSlider_D->setValue(50);
    // The cast drops any fraction: a level of 0.755 puts the slider on step 75.
    ui->verticalSlider_SL->setValue(static_cast<int>(ld(lvlS) * 100.0));
    ui->verticalSlider_R->setValue(50);
    // Written here as well as in the slots, because setValue() emits valueChanged only when the
    // position moves: a slider already at 50 would leave its label untouched.
    ui->label_Aval->setNum(500);
    ui->label_Dval->setNum(500);
    ui->label_SLval->setNum(ld(lvlS));
    ui->label_Rval->setNum(500);
    // Called outright for the same reason: no slot runs for a slider that didn't move.
    calcADSR_start_end_points();
    plotEnvelope();
}

// Qt connects this slot by its name, so renaming it or the slider silently cuts the link.
void MainWindow::on_verticalSlider_A_valueChanged(int value)
{
    ui->label_Aval->setNum(value * kMsPerStep);
    envelopeChanged();
}

void MainWindow::on_verticalSlider_D_valueChanged(int value)
{
    ui->label_Dval->setNum(value * kMsPerStep);
    envelopeChanged();
}

void MainWindow::on_verticalSlider_SL_valueChanged(int value)
{
    st(lvlS, NoteSettings::levelOf(value));
    ui->label_SLval->setNum(NoteSettings::levelOf(value));
    envelopeChanged();
}

void MainWindow::on_verticalSlider_R_valueChanged(int value)
{
    ui->label_Rval->setNum(value * kMsPerStep);
    envelopeChanged();
}
