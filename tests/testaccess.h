// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TESTACCESS_H
#define TESTACCESS_H

#include "app/mainwindow.h"
#include "app/playhead.h"
#include "app/previewredraw.h"
#include "audio/sessionstream.h"

// Lets the tests reach the window's private members.
class MainWindowTestAccess {
public:
    static int baseNote(const MainWindow& w) { return w.baseNote; }
    static RtAudio& dac(MainWindow& w) { return w.dac; }
    static void plot(MainWindow& w) { w.plotEnvelope(); }
    static void stuff(MainWindow& w) { w.stuffEnvelopeVector(); }
    static Playhead& playhead(MainWindow& w) { return *w.playhead; }
    static SessionStream& stream(MainWindow& w) { return *w.stream; }
    static const NoteLifecycle& notes(const MainWindow& w) { return w.notes; }
    // A slider's redraw that waits for the end of the frame, drawn now.
    static void settlePreview(MainWindow& w) { w.previewRedraw->flush(); }
};

#endif // TESTACCESS_H
