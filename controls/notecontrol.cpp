// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/playhead.h"
#include "app/previewredraw.h"
#include "audio/sessionstream.h"
#include "controls/polyphony.h"
#include "synth/constants.h"
#include "synth/notesettings.h"
#include "synth/slidersteps.h"
#include "synth/voicestate.h"
#include "ui_mainwindow.h"

double MainWindow::midi2frequency(int note)
{
    return noteFrequency(note);
}

NoteLifecycle::Token MainWindow::playNote(int note)
{
    // The stream keeps running from note to note: the audio thread renders
    // silence while the new note is written and starts it from amplitude 0
    // at its next buffer, whatever the old note's last buffer wrote.
    // What takes time comes before the note is begun: between beginNote and
    // startNote the audio thread renders silence, and on JACK a period that
    // falls in between is a silent period in the retrigger. The envelope is
    // the sliders' already; computed again, it gives the sounding note the
    // same increments.
    calcADSR_start_end_points();
    const double hz = midi2frequency(note);
    stream->beginNote();
    playhead->noteStarted();
    if (!stream->mayRender())
        st(envAmp, 0.0);
    st(adsrState, 0);
    st(isNoteOver, false);
    st(freq, hz);
    // Held from here, while the audio thread starts none of its own: a note
    // the JACK stream's MIDI starts after this one supersedes it.
    const NoteLifecycle::Token token = notes.begin(note);
    st(isKeyUp, false);
    stream->startNote();
    // The preview already shows the sliders, but for a slider's redraw that
    // waits for the end of its frame. Drawn before the note is out, it held
    // the note back: on JACK, a period of silence at every retrigger.
    previewRedraw->flush();
    return token;
}

void MainWindow::stopNote()
{
    if (ld(isNoteOver))
        stream->noteOver();
    else
        stream->keyUp();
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
    baseNote = startNoteOfIndex(index);
}

NoteLifecycle::Token MainWindow::startNote(int midiNote)
{
    if (voices && voices->isActive())
        return voices->start(midiNote);
    if (!stream->mayRender())
        st(envAmp, 0.0);
    return playNote(midiNote);
}

void MainWindow::releaseNote(NoteLifecycle::Token token)
{
    playhead->wake();
    if (Polyphony::owns(token))
        return voices->release(token);
    // A note that a later press superseded, whichever input made it, is not
    // the one sounding: its release changes nothing.
    if (!notes.end(token))
        return;
    st(isKeyUp, true);
    stopNote();
}

// A key's note is baseNote plus the key's semitone offset.
#define KEY_SLOTS(key, offset)                                                                     \
    void MainWindow::on_toolButton_##key##_pressed()                                               \
    {                                                                                              \
        notes.holdKey(offset, startNote(baseNote + (offset)));                                     \
    }                                                                                              \
    void MainWindow::on_toolButton_##key##_released()                                              \
    {                                                                                              \
        releaseNote(notes.takeKey(offset));                                                        \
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
