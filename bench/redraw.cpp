// SPDX-License-Identifier: GPL-3.0-or-later
// One envelope slider step, end to end on the offscreen platform: the slot,
// the parameters, the 88200-step simulation, setData and replot. Split into
// the simulation, the plot data and the replot.
#include "harness/harness.h"
#include "rows.h"
#include "synth/voicestate.h"
#include "testaccess.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <qcustomplot.h>

#include <chrono>

using Clock = std::chrono::steady_clock;

static double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    harness::PulseServer server("redraw");
    if (!server.start())
        return 2;
    server.applyToThisProcess();
    QApplication app(argc, argv);
    MainWindow w;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 2;
    auto* A = w.findChild<QSlider*>("verticalSlider_A");
    auto* D = w.findChild<QSlider*>("verticalSlider_D");
    auto* SL = w.findChild<QSlider*>("verticalSlider_SL");
    auto* R = w.findChild<QSlider*>("verticalSlider_R");
    auto* plot = w.findChild<QCustomPlot*>("customPlot");

    struct Case {
        const char* name;
        int a, d, r;
    } cases[]
        = { { "start settings", 50, 50, 50 }, { "largest preview (175075 points)", 1, 1, 1 } };
    for (const Case& c : cases) {
        A->setValue(c.a);
        D->setValue(c.d);
        R->setValue(c.r);
        std::vector<double> total, sim, replot;
        for (int i = 1; i <= 60; i++) {
            const auto t0 = Clock::now();
            SL->setValue(i % 2 ? 26 : 25); // one slider step
            // A step within a frame of the last is drawn at the frame's end:
            // drawn now, the figure is one step's whole redraw.
            MainWindowTestAccess::settlePreview(w);
            total.push_back(ms(Clock::now() - t0));
            venv.clear();
            const auto t1 = Clock::now();
            MainWindowTestAccess::stuff(w);
            sim.push_back(ms(Clock::now() - t1));
            const auto t2 = Clock::now();
            plot->replot();
            replot.push_back(ms(Clock::now() - t2));
            QCoreApplication::processEvents();
        }
        const Stats t = stats(total), s = stats(sim), r = stats(replot);
        const double data = t.median - s.median - r.median;
        row(std::string("slider step redraw, ") + c.name, t, "ms", "median <= 4 ms", "",
            fmt("simulation %.2f ms", s.median) + fmt(", data %.2f ms", data)
                + fmt(", replot %.2f ms", r.median));
    }
    return 0;
}
