// SPDX-License-Identifier: GPL-3.0-or-later
// The playhead's cost while notes sound, on the offscreen platform with a
// private PulseAudio server, with one marker and with 16 (the voice pool):
// GUI time per frame (the reading and the paint of the markers' strips)
// against a full replot per frame, and the GUI thread's CPU with the
// markers' frames against without them.
#include "app/playhead.h"
#include "controls/polyphony.h"
#include "harness/harness.h"
#include "rows.h"
#include "testaccess.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <qcustomplot.h>

#include <chrono>
#include <ctime>

using Clock = std::chrono::steady_clock;

static double threadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

static double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    harness::PulseServer server("playhead");
    if (!server.start() || !server.startSilentClient())
        return 2;
    server.applyToThisProcess();
    QApplication app(argc, argv);
    MainWindow w;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 2;
    // Slow stages, so that the marker moves the whole time.
    w.findChild<QSlider*>("verticalSlider_A")->setValue(100);
    w.findChild<QSlider*>("verticalSlider_D")->setValue(100);
    auto* key = w.findChild<QToolButton*>("toolButton_A");
    auto* plot = w.findChild<QCustomPlot*>("customPlot");
    Playhead& playhead = MainWindowTestAccess::playhead(w);
    QTimer* frames = playhead.findChild<QTimer*>();
    Polyphony* voices = Polyphony::of(&w);

    // One marker (the one voice, a key held) or 16 (16 voices, struck 40 ms
    // apart so that every marker has a strip of its own).
    for (const int markers : { 1, 16 }) {
        voices->setVoices(markers);
        std::vector<double> marker, full, withCpu, withoutCpu;
        for (int round = 0; round < 6; round++) {
            std::vector<NoteLifecycle::Token> tokens;
            if (markers == 1) {
                QTest::mousePress(key, Qt::LeftButton);
                QTest::qWait(50);
            } else {
                for (int v = 0; v < markers; v++) {
                    tokens.push_back(voices->start(48 + v));
                    QTest::qWait(40);
                }
            }
            // A frame of the markers (the reading and the paint of their
            // strips), then what a frame costs that redraws the curve.
            for (int i = 0; i < 40; i++) {
                QTest::qWait(4);
                auto t0 = Clock::now();
                playhead.refresh();
                QCoreApplication::processEvents();
                marker.push_back(ms(Clock::now() - t0));
                t0 = Clock::now();
                plot->replot();
                QCoreApplication::processEvents();
                full.push_back(ms(Clock::now() - t0));
            }
            // The GUI thread over a second, the markers' frames on and off.
            const bool on = round % 2 == 0;
            if (!on)
                frames->stop();
            const double c0 = threadCpuSeconds();
            const auto t0 = Clock::now();
            QTest::qWait(1000);
            const double share = (threadCpuSeconds() - c0)
                / std::chrono::duration<double>(Clock::now() - t0).count();
            (on ? withCpu : withoutCpu).push_back(100 * share);
            if (markers == 1)
                QTest::mouseRelease(key, Qt::LeftButton);
            for (NoteLifecycle::Token t : tokens)
                voices->release(t);
            QTest::mouseClick(w.findChild<QWidget*>("pushButton_Stop"), Qt::LeftButton);
            QTest::qWait(100);
        }
        const std::string which = markers == 1 ? "" : fmt(", %.0f markers", markers);
        const Stats m = stats(marker), f = stats(full), on = stats(withCpu),
                    off = stats(withoutCpu);
        row("playhead GUI time per frame" + which, m, "ms", "median < 0.2 ms",
            fmt("full replot %.2f ms", f.median), fmt("%.3f x", m.median / f.median));
        Stats cost;
        cost.median = on.median - off.median;
        cost.min = on.min - off.max;
        cost.max = on.max - off.min;
        row("playhead CPU while " + std::string(markers == 1 ? "a note sounds" : "16 notes sound")
                + " (GUI thread, with minus without)",
            cost, "% of a core", "< 1 %", fmt("without the markers %.2f %%", off.median),
            fmt("with %.2f %%", on.median));
    }
    voices->setVoices(1);
    return 0;
}
