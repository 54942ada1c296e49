// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "audio/audiostream.h"
#include "synth/voicestate.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , dac(RtAudio::UNSPECIFIED)
{
    st(envAmp, 0.0);
    baseNote = 60;
    ui->setupUi(this);
    init_controls();
    open_dac_stream();
}

MainWindow::~MainWindow()
{
    delete ui;
    closeStreamSafely(dac);
}

void MainWindow::on_pushButton_quit_clicked()
{
    // Closing does not drain: a sounding note ends at once.
    closeStreamSafely(dac);
    QCoreApplication::quit();
}
