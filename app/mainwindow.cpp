// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "accessiblecontrols.h"
#include "audio/audiostream.h"
#include "audio/sessionstream.h"
#include "controls/computerkeyboard.h"
#include "controls/midiinput.h"
#include "controls/midilearn.h"
#include "controls/polyphony.h"
#include "controltips.h"
#include "keylabels.h"
#include "menubar.h"
#include "noteexport.h"
#include "outputmenu.h"
#include "palettewatch.h"
#include "playhead.h"
#include "preferences.h"
#include "presetinuse.h"
#include "presetmenu.h"
#include "previewredraw.h"
#include "statusline.h"
#include "synth/voicestate.h"
#include "voicemenu.h"
#include "windowfit.h"

// Builds the window step by step, many parts leaning on those made before them, and closes the
// audio stream when the program ends. The playhead, the output menu and the voices all take the
// one stream made on dac. Most helpers get the window as their argument and are not kept here;
// some look up earlier ones by name or type, so the order matters.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , dac(SessionStream::firstApi())
    , stream(std::make_unique<SessionStream>(dac))
{
    st(envAmp, 0.0);
    baseNote = 60;
    ui->setupUi(this);
    previewRedraw = new PreviewRedraw(
        [this] {
            venv.clear();
            stuffEnvelopeVector();
            PreviewRedraw::drawInto(ui->customPlot, venv);
            if (playhead)
                playhead->previewChanged();
        },
        this);
    init_controls();
    playhead = new Playhead(ui->customPlot, *stream, dac);
    // A redraw before this point finds playhead null and skips it, so the present curve is handed
    // over here.
    playhead->previewChanged();
    open_dac_stream();
    new KeyLabels(this, (new ComputerKeyboard(this))->layout());
    // Its constructor colours the key labels and the playhead it finds, so both must exist by now.
    new PaletteWatch(this);
    new AccessibleControls(this);
    new ControlTips(this);
    auto* midi = new MidiInput(this);
    // Before OutputMenu, which looks up menuHelp to put Settings in front of it.
    new MenuBar(this);
    new NoteExport(this);
    new OutputMenu(this, *stream);
    new VoiceMenu(this, voices = new Polyphony(this, *stream), midi);
    // After the voices and the MIDI input, whose last settings it applies.
    new PresetMenu(this);
    // Over the last settings, once the Settings menu is there.
    new Preferences(this, midi, new MidiLearn(this, midi));
    new StatusLine(this, *stream, *playhead, *midi);
    new PresetInUse(this);
    new WindowFit(this);
}

MainWindow::~MainWindow()
{
    delete ui;
    // After the Quit button this is the second call, so closing must bear being repeated.
    stream->closeForExit();
}

void MainWindow::on_pushButton_quit_clicked()
{
    // Closing does not drain: a sounding note ends at once.
    stream->closeForExit();
    QCoreApplication::quit();
}
