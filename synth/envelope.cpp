// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "synth/constants.h"
#include "synth/slidersteps.h"
#include "synth/voicestate.h"
#include "ui_mainwindow.h"

// 44.1 samples per millisecond at 44100 Hz. Each product is formed in double
// from the integer millisecond count; conversion to int truncates.
void MainWindow::calcADSR_start_end_points()
{
    msA = ui->verticalSlider_A->value() * kMsPerStep;
    st(attackInc, 1.0 / (msA * kSamplesPerMs));
    msD = ui->verticalSlider_D->value() * kMsPerStep;
    const double level = ui->verticalSlider_SL->value() * kLevelPerStep;
    st(lvlS, level);
    st(decayInc, (1.0 - level) / (msD * kSamplesPerMs));
    ui->label_SLval->setNum(level);
    msR = ui->verticalSlider_R->value() * kMsPerStep;
    st(releaseInc, level / (msR * kSamplesPerMs));
    sampEndA = static_cast<int>(msA * kSamplesPerMs);
    sampEndD = sampEndA + static_cast<int>(msD * kSamplesPerMs) + 1;
    sampLenR = static_cast<int>(msR * kSamplesPerMs);
}

void MainWindow::init_controls()
{
    ui->verticalSlider_A->setValue(50);
    ui->verticalSlider_D->setValue(50);
    ui->verticalSlider_SL->setValue(static_cast<int>(ld(lvlS) * 100.0));
    ui->verticalSlider_R->setValue(50);
    ui->label_Aval->setNum(500);
    ui->label_Dval->setNum(500);
    ui->label_SLval->setNum(ld(lvlS));
    ui->label_Rval->setNum(500);
    calcADSR_start_end_points();
    plotEnvelope();
}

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
    st(lvlS, value * kLevelPerStep);
    ui->label_SLval->setNum(value * kLevelPerStep);
    envelopeChanged();
}

void MainWindow::on_verticalSlider_R_valueChanged(int value)
{
    ui->label_Rval->setNum(value * kMsPerStep);
    envelopeChanged();
}
