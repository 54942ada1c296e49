// SPDX-License-Identifier: GPL-3.0-or-later
// The gap that a change of the JACK server's period leaves in a held note,
// on a private jackd (dummy driver, 512 frames) whose recorder stands in for
// the sound card: the period halved and doubled, five times each, with the
// program's ports linked where it linked them itself.
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/sound.h"
#include "rows.h"

#include "app/mainwindow.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("JACK_NO_START_SERVER", "1");
    const unsigned period = 512;
    harness::JackServer jack(44100, period, 0);
    if (!jack.start())
        return 2;
    jack.applyToThisProcess();
    harness::JackRecorder recorder(jack);
    if (!recorder.open())
        return 2;
    QApplication app(argc, argv);
    MainWindow w;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 2;
    w.findChild<QSlider*>("verticalSlider_A")->setValue(1);
    w.findChild<QSlider*>("verticalSlider_D")->setValue(1);
    w.findChild<QSlider*>("verticalSlider_SL")->setValue(100);
    auto* key = w.findChild<QToolButton*>("toolButton_A");

    for (const unsigned frames : { period / 2, period * 2 }) {
        std::vector<double> gaps;
        for (int round = 0; round < 5; round++) {
            recorder.start();
            QTest::mousePress(key, Qt::LeftButton);
            QTest::qWait(300);
            recorder.setBufferSize(frames);
            QTest::qWait(700);
            QTest::mouseRelease(key, Qt::LeftButton);
            const std::vector<float> rec = recorder.stop()[0];
            recorder.setBufferSize(period);
            QTest::qWait(700);
            const long first = harness::firstAbove(rec, 0, 1e-4);
            if (first < 0)
                continue;
            long run = 0, gap = 0;
            for (size_t j = size_t(first); j < rec.size(); j++) {
                run = std::fabs(rec[j]) < 1e-4f ? run + 1 : 0;
                gap = std::max(gap, run);
            }
            gaps.push_back(1000.0 * double(gap) / 44100);
        }
        const double periodMs = 1000.0 * frames / 44100;
        const Stats s = stats(gaps);
        row("JACK period " + std::to_string(period) + " to " + std::to_string(frames)
                + " mid-note, jackd: gap",
            s, "ms", fmt("<= 2 periods (%.1f ms)", 2 * periodMs), "",
            s.none ? "" : fmt("%.1f periods", s.median / periodMs));
    }
    return 0;
}
