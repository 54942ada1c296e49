#ifndef TESTACCESS_H
#define TESTACCESS_H

#include "app/mainwindow.h"

// Lets the tests reach the window's private members.
class MainWindowTestAccess {
public:
    static int baseNote(const MainWindow& w) { return w.baseNote; }
    static RtAudio& dac(MainWindow& w) { return w.dac; }
    static void calc(MainWindow& w) { w.calcADSR_start_end_points(); }
    static void plot(MainWindow& w) { w.plotEnvelope(); }
    static void stuff(MainWindow& w) { w.stuffEnvelopeVector(); }
    static double midi2frequency(MainWindow& w, int note) { return w.midi2frequency(note); }
    static void playNote(MainWindow& w, int note) { w.playNote(note); }
};

#endif // TESTACCESS_H
