// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

#include <RtAudio.h>

#include "controls/notelifecycle.h"

#include <memory>

// Joins the form's widgets, the note logic and one audio stream. Widget events arrive in the
// private slots, while other inputs call startNote() and hand the token back to releaseNote(). The
// window owns the device object and the stream, and lends them to its helpers.
class SessionStream;
class Playhead;
class PreviewRedraw;
class Polyphony;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Defined in the source file, where SessionStream is a complete type: the unique_ptr member
    // cannot delete a class that is only declared.
    ~MainWindow() override;

    // Static because RtAudio takes a plain function pointer: there is no this, so state has to
    // come through userData or from globals.
    static int sineADSRCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
        double streamTime, RtAudioStreamStatus status, void* userData);

    // Note start and release for every input: a key's slots, a letter, a
    // MIDI note. The start returns the note's token; a release ends the
    // note only while its token is the sounding note's.
    NoteLifecycle::Token startNote(int midiNote);
    void releaseNote(NoteLifecycle::Token token);
    int lowestKeyNote() const { return baseNote; }
    NoteLifecycle::Token soundingToken() const { return notes.current(); }

private slots:
    // setupUi() connects these slots by name, from the widget's object name and the signal, so
    // renaming either side breaks the link without a compile error.
    void on_verticalSlider_A_valueChanged(int value);
    void on_verticalSlider_D_valueChanged(int value);
    void on_verticalSlider_SL_valueChanged(int value);
    void on_verticalSlider_R_valueChanged(int value);
    void on_pushButton_Stop_clicked();
    void on_pushButton_quit_clicked();
    void on_verticalSlider_volume_valueChanged(int value);
    void on_comboBox_currentIndexChanged(int index);
    void on_toolButton_loC_pressed();
    void on_toolButton_loC_released();
    void on_toolButton_Db_pressed();
    void on_toolButton_Db_released();
    void on_toolButton_D_pressed();
    void on_toolButton_D_released();
    void on_toolButton_Eb_pressed();
    void on_toolButton_Eb_released();
    void on_toolButton_E_pressed();
    void on_toolButton_E_released();
    void on_toolButton_F_pressed();
    void on_toolButton_F_released();
    void on_toolButton_Gb_pressed();
    void on_toolButton_Gb_released();
    void on_toolButton_G_pressed();
    void on_toolButton_G_released();
    void on_toolButton_Ab_pressed();
    void on_toolButton_Ab_released();
    void on_toolButton_A_pressed();
    void on_toolButton_A_released();
    void on_toolButton_Bb_pressed();
    void on_toolButton_Bb_released();
    void on_toolButton_B_pressed();
    void on_toolButton_B_released();
    void on_toolButton_hiC_pressed();
    void on_toolButton_hiC_released();

private:
    void init_controls();
    void open_dac_stream();
    void calcADSR_start_end_points();
    void plotEnvelope();
    void stuffEnvelopeVector();
    // A slider moved: the sound follows at once, the plot within a frame.
    void envelopeChanged();
    double midi2frequency(int note);
    // Starts the one voice's note; its token holds it.
    NoteLifecycle::Token playNote(int note);
    void stopNote();

    Ui::MainWindow* ui;
    // Must stay above stream, which is built from it: members are constructed in this order and
    // destroyed in reverse, so the stream goes first.
    RtAudio dac;
    // The MIDI note of the lowest key; the constructor sets 60, which NoteName shows as C4.
    int baseNote;
    std::unique_ptr<SessionStream> stream;
    Playhead* playhead = nullptr; // a child of the plot
    NoteLifecycle notes;
    PreviewRedraw* previewRedraw = nullptr;
    Polyphony* voices = nullptr;

    friend class MainWindowTestAccess;
};

#endif // MAINWINDOW_H
