// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/playhead.h"
#include "audio/sessionstream.h"
#include "synth/notesettings.h"
#include "synth/voicestate.h"
#include "ui_mainwindow.h"

double MainWindow::midi2frequency(int note)
{
    return noteFrequency(note);
}

void MainWindow::playNote(int note)
{
    // The stream keeps running from note to note: the audio thread renders
    // silence while the new note is written and starts it from amplitude 0
    // at its next buffer, whatever the old note's last buffer wrote.
    stream->beginNote();
    st(envAmp, 0.0);
    st(adsrState, 0);
    st(isNoteOver, false);
    calcADSR_start_end_points();
    st(freq, midi2frequency(note));
    plotEnvelope();
    playhead->noteStarted();
    stream->startNote();
}

void MainWindow::stopNote()
{
    if (ld(isNoteOver))
        stream->noteOver();
}

void MainWindow::on_pushButton_Stop_clicked()
{
    stream->stop();
    playhead->refresh();
}

void MainWindow::on_verticalSlider_volume_valueChanged(int value)
{
    st(sliderVolume, NoteSettings::levelOf(value));
    ui->label_volume->setNum(ld(sliderVolume));
}

void MainWindow::on_comboBox_currentIndexChanged(int index)
{
    baseNote = index * 12 + 24;
}

void MainWindow::startNote(int midiNote)
{
    st(envAmp, 0.0);
    st(isKeyUp, false);
    playNote(midiNote);
}

void MainWindow::releaseNote()
{
    st(isKeyUp, true);
    stopNote();
}

// A key's note is baseNote plus the key's semitone offset.
#define KEY_SLOTS(key, offset)                                                                     \
    void MainWindow::on_toolButton_##key##_pressed()                                               \
    {                                                                                              \
        startNote(baseNote + (offset));                                                            \
    }                                                                                              \
    void MainWindow::on_toolButton_##key##_released()                                              \
    {                                                                                              \
        releaseNote();                                                                             \
    }

KEY_SLOTS(loC, 0)
KEY_SLOTS(Db, 1)
KEY_SLOTS(D, 2)
KEY_SLOTS(Eb, 3)
KEY_SLOTS(E, 4)
KEY_SLOTS(F, 5)
KEY_SLOTS(Gb, 6)
KEY_SLOTS(G, 7)
KEY_SLOTS(Ab, 8)
KEY_SLOTS(A, 9)
KEY_SLOTS(Bb, 10)
KEY_SLOTS(B, 11)
KEY_SLOTS(hiC, 12)

#undef KEY_SLOTS
