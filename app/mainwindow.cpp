// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "audio/audiostream.h"
#include "audio/sessionstream.h"
#include "controls/computerkeyboard.h"
#include "controls/midiinput.h"
#include "noteexport.h"
#include "playhead.h"
#include "synth/voicestate.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , dac(SessionStream::firstApi())
    , stream(std::make_unique<SessionStream>(dac))
{
    st(envAmp, 0.0);
    baseNote = 60;
    ui->setupUi(this);
    init_controls();
    playhead = new Playhead(ui->customPlot, *stream, dac);
    playhead->previewChanged();
    open_dac_stream();
    new ComputerKeyboard(this);
    new MidiInput(this);
    new NoteExport(this);
}

MainWindow::~MainWindow()
{
    delete ui;
    stream->close();
}

void MainWindow::on_pushButton_quit_clicked()
{
    // Closing does not drain: a sounding note ends at once.
    stream->close();
    QCoreApplication::quit();
}
