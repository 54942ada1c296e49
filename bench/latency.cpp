// SPDX-License-Identifier: GPL-3.0-or-later
// Audible latency: from the input event to its effect at the monitor of a
// private PulseAudio server's null sink, held at low latency by a silent
// client. Also how long the GUI thread is blocked by each event.
//
//   bench_latency [repeats]      (LATENCY_VERBOSE=1 for a readable report too)
//
// The program's buffer setting and the library's default (numberOfBuffers
// 0, the peer) take turns in one run.
//
// The recorder stamps each chunk of the monitor as it arrives, so a figure
// includes the monitor's own few milliseconds: it errs on the late side.
#include "app/mainwindow.h"
#include "audio/audiostream.h"
#include "harness/harness.h"
#include "rows.h"
#include "synth/voicestate.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// parec in a child process, read on a thread of its own.
class StampedRecorder {
public:
    explicit StampedRecorder(const harness::PulseServer& server)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const QProcessEnvironment env = server.clientEnvironment();
        const QByteArray device = (server.sinkName() + ".monitor").toLocal8Bit();
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            for (const QString& k : env.keys())
                setenv(k.toLocal8Bit().constData(), env.value(k).toLocal8Bit().constData(), 1);
            execlp("parec", "parec", "-d", device.constData(), "--raw", "--format=float32le",
                "--channels=1", "--rate=44100", "--latency-msec=2", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd = fds[0];
        reader = std::thread([this] {
            float buf[256];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                const auto now = Clock::now();
                std::lock_guard<std::mutex> lock(m);
                samples.insert(samples.end(), buf, buf + n / 4);
                stamps.push_back({ samples.size(), now });
            }
        });
    }
    ~StampedRecorder()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m);
        return samples.size();
    }
    // Arrival time of sample j (when the chunk holding it arrived).
    Clock::time_point timeOf(size_t j)
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = std::lower_bound(stamps.begin(), stamps.end(), j + 1,
            [](const Stamp& s, size_t v) { return s.end < v; });
        return it == stamps.end() ? Clock::time_point::max() : it->time;
    }
    // First sample index that arrived after t.
    size_t indexAt(Clock::time_point t)
    {
        std::lock_guard<std::mutex> lock(m);
        size_t prevEnd = 0;
        for (const Stamp& s : stamps) {
            if (s.time > t)
                return prevEnd;
            prevEnd = s.end;
        }
        return samples.size();
    }
    std::vector<float> copy()
    {
        std::lock_guard<std::mutex> lock(m);
        return samples;
    }

private:
    struct Stamp {
        size_t end;
        Clock::time_point time;
    };
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex m;
    std::vector<float> samples;
    std::vector<Stamp> stamps;
};

struct Series {
    const char* name;
    std::vector<double> audible, blocked;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const Series& s)
{
    auto mm = std::minmax_element(s.audible.begin(), s.audible.end());
    auto bb = std::minmax_element(s.blocked.begin(), s.blocked.end());
    std::printf("%-26s audible median %6.1f ms (%5.1f-%5.1f)   GUI blocked median %6.1f ms "
                "(%5.1f-%5.1f)   n=%zu\n",
        s.name, median(s.audible), s.audible.empty() ? NAN : *mm.first,
        s.audible.empty() ? NAN : *mm.second, median(s.blocked),
        s.blocked.empty() ? NAN : *bb.first, s.blocked.empty() ? NAN : *bb.second,
        s.audible.size());
    std::fflush(stdout);
}

// Windowed peak of |x| over one period starting at j.
float peakAt(const std::vector<float>& r, size_t j, size_t period)
{
    float p = 0;
    for (size_t k = j; k < j + period && k < r.size(); k++)
        p = std::max(p, std::fabs(r[k]));
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 15;

    harness::PulseServer server("latency");
    if (!server.start() || !server.startSilentClient()) {
        std::fprintf(stderr, "no PulseAudio server\n");
        return 2;
    }
    server.applyToThisProcess();

    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;

    StampedRecorder rec(server);
    QTest::qWait(500);

    auto* A = window.findChild<QToolButton*>("toolButton_A");
    auto* E = window.findChild<QToolButton*>("toolButton_E");
    auto* stop = window.findChild<QPushButton*>("pushButton_Stop");
    window.findChild<QComboBox*>("comboBox")->setCurrentIndex(5); // A = 1760 Hz, short period
    const size_t period = 44100 / 1760 + 2;
    // 10 ms attack and decay, sustain 0.5, release 200 ms.
    window.findChild<QSlider*>("verticalSlider_A")->setValue(1);
    window.findChild<QSlider*>("verticalSlider_D")->setValue(1);
    window.findChild<QSlider*>("verticalSlider_SL")->setValue(50);
    window.findChild<QSlider*>("verticalSlider_R")->setValue(20);
    const float sustain = 0.5f * 0.5f;

    Series first { "first note of the session", {}, {} };
    // [0]: this program's setting; [1]: the library's default, numberOfBuffers 0.
    const unsigned int configs[2] = { streamBuffers, 0 };
    Series onC[2] = { { "note-on", {}, {} }, { "note-on", {}, {} } };
    Series offC[2] = { { "key release", {}, {} }, { "key release", {}, {} } };
    Series stopC[2] = { { "Stop", {}, {} }, { "Stop", {}, {} } };
    Series againC[2] = { { "key during a note", {}, {} }, { "key during a note", {}, {} } };

    auto press = [&](QToolButton* b, Series& s) -> size_t {
        const size_t from = rec.size();
        const auto t = Clock::now();
        QTest::mousePress(b, Qt::LeftButton);
        s.blocked.push_back(ms(Clock::now() - t));
        return from;
    };
    // Waits for the first sample after index `from` that satisfies `heard`.
    auto waitFor = [&](Clock::time_point t, size_t from, auto heard) -> double {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        size_t j = from;
        while (Clock::now() < deadline) {
            QTest::qWait(5);
            const std::vector<float> r = rec.copy();
            for (; j + period < r.size(); j++)
                if (heard(r, j))
                    return ms(rec.timeOf(j) - t);
        }
        return NAN;
    };

    for (int n = 0; n < 2 * repeats; n++) {
        // The two settings take turns, so both meet the same machine.
        const int c = n % 2;
        streamBuffers = configs[c];
        Series& on = onC[c];
        Series& off = offC[c];
        Series& stopS = stopC[c];
        Series& again = againC[c];
        Series& s = n == 0 ? first : on;
        // Note-on from silence.
        auto t = Clock::now();
        size_t from = rec.indexAt(t);
        press(A, s);
        s.audible.push_back(
            waitFor(t, from, [](const std::vector<float>& r, size_t j) { return r[j] != 0.0f; }));
        QTest::qWait(150);

        // A key pressed during the sustain: E, which starts from silence
        // after A is cut.
        t = Clock::now();
        from = rec.indexAt(t);
        press(E, again);
        again.audible.push_back(waitFor(t, from, [&](const std::vector<float>& r, size_t j) {
            // E's first samples follow the cut of A: silence, then sound.
            return j > 8 && r[j] != 0.0f && r[j - 1] == 0.0f && r[j - 2] == 0.0f
                && peakAt(r, j, period) < sustain * 0.5f;
        }));
        QTest::qWait(150);

        // Key release in the sustain: the amplitude starts to fall.
        t = Clock::now();
        from = rec.indexAt(t);
        const auto tr = Clock::now();
        QTest::mouseRelease(A, Qt::LeftButton);
        QTest::mouseRelease(E, Qt::LeftButton);
        off.blocked.push_back(ms(Clock::now() - tr));
        // The sine's amplitude, sample by sample: exact for a steady sine,
        // so the release shows within a few samples of its start.
        // E sounds now, pressed during A: 1760 Hz five semitones down.
        const double w = 1760.0 * std::exp2(-5 / 12.0) * 0.00014247585730565955;
        off.audible.push_back(waitFor(t, from, [&](const std::vector<float>& r, size_t j) {
            if (j < 1)
                return false;
            const double d = (double(r[j + 1]) - r[j - 1]) / (2 * std::sin(w));
            const double a = std::sqrt(double(r[j]) * r[j] + d * d);
            return a > 0.01 && a < sustain - 2e-4;
        }));
        QTest::qWait(400);

        // Stop during a sustain: silence.
        QTest::mousePress(A, Qt::LeftButton);
        QTest::qWait(150);
        t = Clock::now();
        from = rec.indexAt(t);
        const auto ts = Clock::now();
        QTest::mouseClick(stop, Qt::LeftButton);
        stopS.blocked.push_back(ms(Clock::now() - ts));
        stopS.audible.push_back(waitFor(t, from, [&](const std::vector<float>& r, size_t j) {
            return peakAt(r, j, period * 4) == 0.0f;
        }));
        QTest::mouseRelease(A, Qt::LeftButton);
        QTest::qWait(200);
    }

    streamBuffers = configs[0];
    if (std::getenv("LATENCY_VERBOSE")) {
        report(first);
        for (int c = 0; c < 2; c++) {
            std::printf("numberOfBuffers %u\n", configs[c]);
            report(onC[c]);
            report(offC[c]);
            report(stopC[c]);
            report(againC[c]);
        }
    }
    const std::string goal = "median <= 30 ms";
    row("audible: first note of the session", stats(first.audible), "ms", goal);
    row("GUI blocked: first note of the session", stats(first.blocked), "ms", "");
    const Series* pairs[4][2] = { { &onC[0], &onC[1] }, { &offC[0], &offC[1] },
        { &stopC[0], &stopC[1] }, { &againC[0], &againC[1] } };
    for (const auto& p : pairs) {
        const Stats ours = stats(p[0]->audible), peer = stats(p[1]->audible);
        row(std::string("audible: ") + p[0]->name, ours, "ms", goal,
            fmt("numberOfBuffers 0: %.1f ms", peer.median),
            fmt("%.2f x", ours.median / peer.median));
        const Stats ob = stats(p[0]->blocked), pb = stats(p[1]->blocked);
        row(std::string("GUI blocked: ") + p[0]->name, ob, "ms", "",
            fmt("numberOfBuffers 0: %.1f ms", pb.median),
            fmt("%.2f x", ob.median / std::max(pb.median, 1e-3)));
    }
    return 0;
}
