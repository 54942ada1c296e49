// SPDX-License-Identifier: GPL-3.0-or-later
// Audible latency of each control and how long it blocks the GUI thread, on
// one sound server per run, with the window in this process:
//
//   bench_latency [SERVER] [repeats]      (LATENCY_VERBOSE=1 for a readable report too)
//
//   pulse           a private PulseAudio server, its null sink's monitor recorded
//   pipewire-pulse  a private PipeWire at 48 kHz through its PulseAudio service
//   pipewire-jack   the same through PipeWire's libjack, PulseAudio unreachable,
//                   so the program opens JACK at 48 kHz and resamples
//   jackd           jackd at 44.1 kHz on the dummy driver, a recorder standing in
//                   for the device
//   inputs          PulseAudio, a note-on from a mouse click, a letter key and
//                   a MIDI note-on (JACK MIDI on a jackd with no audio ports)
//
//   bench_latency first-note SERVER [repeats [unrecorded]]
//                   the real program under Xvfb, started right after a fresh
//                   server of that kind, a letter pressed with XTest 0.1, 0.4,
//                   1.0 and 2.3 s after its window is mapped
//
// "Audible" runs from the input event to the first recorded sample that
// shows its effect, timed by when the recorder received the block holding
// that sample, so a figure includes the recorder's own block and errs on the
// late side. The presses follow each other at fixed intervals
// (LATENCY_JITTER=MS adds a random 0 to MS ms to each) and every recording
// is searched afterwards; an effect not found before the next event counts
// as missed.
#include "app/mainwindow.h"
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"
#include "harness/pipewireserver.h"
#include "harness/programwindow.h"
#include "rows.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <RtMidi.h>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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

// One recording: its samples (the first channel) and when each block of
// them reached the recorder.
struct Take {
    struct Stamp {
        size_t end;
        Clock::time_point time;
    };
    double rate = 44100;
    std::vector<float> samples;
    std::vector<Stamp> stamps;

    // When sample j reached the recorder.
    Clock::time_point timeOf(size_t j) const
    {
        auto it = std::lower_bound(stamps.begin(), stamps.end(), j + 1,
            [](const Stamp& s, size_t v) { return s.end < v; });
        return it == stamps.end() ? Clock::time_point::max() : it->time;
    }
    // The first sample that reached the recorder after t: nothing before it
    // can be the effect of an event at t.
    size_t indexAt(Clock::time_point t) const
    {
        size_t previous = 0;
        for (const Stamp& s : stamps) {
            if (s.time > t)
                return previous;
            previous = s.end;
        }
        return samples.size();
    }
};

class Recorder {
public:
    virtual ~Recorder() = default;
    // Starts a take and returns once samples arrive.
    virtual bool begin() = 0;
    virtual Take end() = 0;
};

// parec on a PulseAudio server's monitor, in a child process read by a
// thread of its own, which stamps each block as it arrives.
class MonitorRecorder : public Recorder {
public:
    MonitorRecorder(const QProcessEnvironment& env, const QString& device, unsigned rate,
        unsigned channels, int latencyMs)
        : m_rate(rate)
        , m_channels(channels)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const QByteArray dev = device.toLocal8Bit();
        const QByteArray rateArg = "--rate=" + QByteArray::number(rate);
        const QByteArray channelsArg = "--channels=" + QByteArray::number(channels);
        const QByteArray latencyArg = "--latency-msec=" + QByteArray::number(latencyMs);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            for (const QString& k : env.keys())
                setenv(k.toLocal8Bit().constData(), env.value(k).toLocal8Bit().constData(), 1);
            execlp("parec", "parec", "-d", dev.constData(), "--raw", "--format=float32le",
                channelsArg.constData(), rateArg.constData(), latencyArg.constData(),
                (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd = fds[0];
        reader = std::thread([this] {
            std::vector<float> buf(16384);
            size_t carry = 0; // bytes of a frame split between reads
            ssize_t n;
            while (
                (n = read(fd, reinterpret_cast<char*>(buf.data()) + carry, buf.size() * 4 - carry))
                > 0) {
                const auto now = Clock::now();
                const size_t bytes = carry + size_t(n);
                const size_t frames = bytes / (4 * m_channels);
                std::lock_guard<std::mutex> lock(m);
                for (size_t f = 0; f < frames; f++)
                    samples.push_back(buf[f * m_channels]);
                stamps.push_back({ samples.size(), now });
                carry = bytes - frames * 4 * m_channels;
                std::memmove(
                    buf.data(), reinterpret_cast<char*>(buf.data()) + bytes - carry, carry);
            }
        });
    }
    ~MonitorRecorder() override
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
    bool begin() override
    {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        size_t before;
        {
            std::lock_guard<std::mutex> lock(m);
            before = samples.size();
        }
        while (Clock::now() < deadline) {
            QTest::qWait(5);
            std::lock_guard<std::mutex> lock(m);
            if (samples.size() > before) {
                m_from = samples.size();
                return true;
            }
        }
        return false;
    }
    Take end() override
    {
        std::lock_guard<std::mutex> lock(m);
        Take t;
        t.rate = m_rate;
        t.samples.assign(samples.begin() + long(m_from), samples.end());
        for (const Take::Stamp& s : stamps)
            if (s.end > m_from)
                t.stamps.push_back({ s.end - m_from, s.time });
        return t;
    }

private:
    unsigned m_rate;
    unsigned m_channels;
    size_t m_from = 0;
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex m;
    std::vector<float> samples;
    std::vector<Take::Stamp> stamps;
};

// A JACK client standing in for the device. JACK hands it one period at a
// time; a thread of ours notes when each period's frames have been counted.
class JackTakeRecorder : public Recorder {
public:
    explicit JackTakeRecorder(harness::JackRecorder& recorder)
        : m_recorder(recorder)
    {
    }
    ~JackTakeRecorder() override { stopWatch(); }
    bool begin() override
    {
        if (!m_recorder.start())
            return false;
        m_stamps.clear();
        m_quit = false;
        m_watch = std::thread([this] {
            long seen = 0;
            while (!m_quit.load()) {
                const long now = m_recorder.recordedFrames();
                if (now != seen) {
                    const auto t = Clock::now();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_stamps.push_back({ size_t(now), t });
                    seen = now;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        return harness::waitUntil([&] { return m_recorder.recordedFrames() > 0; }, 5000);
    }
    Take end() override
    {
        stopWatch();
        Take t;
        t.rate = m_recorder.sampleRate();
        t.samples = m_recorder.stop()[0];
        std::lock_guard<std::mutex> lock(m_mutex);
        t.stamps = m_stamps;
        return t;
    }

private:
    void stopWatch()
    {
        m_quit = true;
        if (m_watch.joinable())
            m_watch.join();
    }
    harness::JackRecorder& m_recorder;
    std::thread m_watch;
    std::atomic<bool> m_quit { false };
    std::mutex m_mutex;
    std::vector<Take::Stamp> m_stamps;
};

// LATENCY_JITTER=MS adds a random 0 to MS ms to each wait between the
// controls' events. A stream that is stopped and started at a press keeps
// its buffers' rhythm from that start, so with fixed waits each later event
// falls at the same place within a buffer, run after run; the jitter spreads
// them over the buffer as a player's presses fall.
void pause(int ms)
{
    static const int jitter = qEnvironmentVariableIntValue("LATENCY_JITTER");
    QTest::qWait(ms + (jitter > 0 ? int(QRandomGenerator::global()->bounded(jitter + 1)) : 0));
}

struct Series {
    std::vector<double> audible, blocked;
    int missed = 0;
};

// An input event: when it was given, and the figures it goes to.
struct Event {
    Clock::time_point t;
    Series* series;
};

float peakIn(const std::vector<float>& r, size_t from, size_t to)
{
    float p = 0;
    for (size_t k = from; k < to && k < r.size(); k++)
        p = std::max(p, std::fabs(r[k]));
    return p;
}

// Below this a sample is silence: resampled silence rings for a moment.
const float kSilence = 1e-4f;

// The first sound after silence.
long onset(const Take& t, size_t from, size_t to)
{
    for (size_t j = from; j < to && j < t.samples.size(); j++)
        if (std::fabs(t.samples[j]) > kSilence)
            return long(j);
    return -1;
}

// A new note over a sounding one: its attack starts from amplitude 0, so the
// first period of it is far below the level that sounded before.
long newNote(const Take& t, size_t from, size_t to, double hz)
{
    const size_t period = size_t(t.rate / hz) + 2;
    if (from < 2 * period)
        return -1;
    const float before = peakIn(t.samples, from - 2 * period, from);
    for (size_t j = from; j < to && j + period < t.samples.size(); j++)
        if (std::fabs(t.samples[j]) > kSilence && peakIn(t.samples, j, j + period) < 0.5f * before)
            return long(j);
    return -1;
}

// The sine's amplitude at sample j, exact for a steady sine of hz.
double amplitude(const Take& t, size_t j, double hz)
{
    const double w = 2 * M_PI * hz / t.rate;
    const auto& r = t.samples;
    const double d = (double(r[j + 1]) - r[j - 1]) / (2 * std::sin(w));
    return std::sqrt(double(r[j]) * r[j] + d * d);
}

// The release: the amplitude falls below the lowest it had in the sustain
// before the event, and stays there.
long release(const Take& t, size_t from, size_t to, double hz)
{
    const size_t span = size_t(4 * t.rate / hz);
    if (from < span + 2)
        return -1;
    double floor = 1e9;
    for (size_t j = from - span; j < from; j++)
        floor = std::min(floor, amplitude(t, j, hz));
    const double below = floor - std::max(1e-4, 1e-3 * floor);
    for (size_t j = from; j < to && j + 4 < t.samples.size(); j++)
        if (amplitude(t, j, hz) < below && amplitude(t, j + 1, hz) < below
            && amplitude(t, j + 2, hz) < below)
            return long(j);
    return -1;
}

// Silence that lasts.
long silence(const Take& t, size_t from, size_t to)
{
    const size_t hold = size_t(t.rate / 100);
    for (size_t j = from; j < to && j + hold < t.samples.size(); j++)
        if (peakIn(t.samples, j, j + hold) < kSilence)
            return long(j);
    return -1;
}

void record(Series& s, const Take& t, const Event& e, long j)
{
    if (j < 0) {
        s.missed++;
        return;
    }
    s.audible.push_back(ms(t.timeOf(size_t(j)) - e.t));
}

std::string missed(const Series& s)
{
    return s.missed
        ? fmt("%.0f", s.missed) + " of " + fmt("%.0f", s.missed + s.audible.size()) + " not heard"
        : std::string();
}

void report(const char* name, const Series& s)
{
    const Stats a = stats(s.audible), b = stats(s.blocked);
    std::fprintf(stderr,
        "%-28s audible median %6.1f ms (%5.1f-%5.1f)   GUI blocked median %6.1f ms "
        "(%5.1f-%5.1f)   n=%zu missed=%d\n",
        name, a.median, a.min, a.max, b.median, b.min, b.max, s.audible.size(), s.missed);
}

void applyEnvironment(const QProcessEnvironment& env)
{
    for (const QString& name : env.keys())
        if (name != "LD_LIBRARY_PATH")
            qputenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit());
}

// A JACK client's library is chosen when the process starts: for PipeWire's
// libjack this process starts itself again with it in front, as pw-jack does.
void reexecWithPipeWireJack(char** argv)
{
    const QByteArray path = qgetenv("LD_LIBRARY_PATH");
    if (path.contains("pipewire"))
        return;
    const QByteArray lib = harness::PipeWireServer::jackLibraryPath().toLocal8Bit();
    setenv("LD_LIBRARY_PATH", (path.isEmpty() ? lib : lib + ":" + path).constData(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    _exit(2);
}

// LATENCY_DUMP=DIR keeps each take (raw float32) and its events' sample
// indices, to look at a missed effect.
void dump(const Take& t, int n, const std::vector<size_t>& events)
{
    const QByteArray dir = qgetenv("LATENCY_DUMP");
    if (dir.isEmpty())
        return;
    const QByteArray base = dir + "/take" + QByteArray::number(n);
    if (std::FILE* f = std::fopen(base + ".raw", "wb")) {
        std::fwrite(t.samples.data(), sizeof(float), t.samples.size(), f);
        std::fclose(f);
    }
    if (std::FILE* f = std::fopen(base + ".events", "w")) {
        for (size_t e : events)
            std::fprintf(f, "%zu\n", e);
        std::fclose(f);
    }
}

class Bench {
public:
    Bench(MainWindow& window, Recorder& recorder)
        : w(window)
        , rec(recorder)
    {
    }

    QToolButton* key(const char* name) const
    {
        return w.findChild<QToolButton*>(QString("toolButton_") + name);
    }
    void setEnvelope(int a, int d, int sl, int r)
    {
        w.findChild<QSlider*>("verticalSlider_A")->setValue(a);
        w.findChild<QSlider*>("verticalSlider_D")->setValue(d);
        w.findChild<QSlider*>("verticalSlider_SL")->setValue(sl);
        w.findChild<QSlider*>("verticalSlider_R")->setValue(r);
    }
    template <typename Action> Event timed(Series& s, Action action, bool blocked = true)
    {
        const Event e { Clock::now(), &s };
        action();
        if (blocked)
            s.blocked.push_back(ms(Clock::now() - e.t));
        return e;
    }

    MainWindow& w;
    Recorder& rec;
};

int controls(MainWindow& window, Recorder& rec, int repeats, const char* server)
{
    Bench b(window, rec);
    auto* A = b.key("A");
    auto* E = b.key("E");
    auto* stop = window.findChild<QPushButton*>("pushButton_Stop");
    window.findChild<QComboBox*>("comboBox")->setCurrentIndex(5); // A = 1760 Hz
    const double hzA = 1760.0, hzE = 1760.0 * std::exp2(-5 / 12.0);
    // 50 ms attack, 10 ms decay, sustain 0.5, release 200 ms: a new note's
    // first period stays far below the note it cuts.
    b.setEnvelope(5, 1, 50, 20);

    Series first, on, during, off, again, stopS;
    for (int n = 0; n <= repeats; n++) {
        if (!rec.begin()) {
            std::fprintf(stderr, "the recorder gets nothing\n");
            return 2;
        }
        pause(100);
        // Note-on from silence: on PulseAudio the stream was stopped after
        // the last note's tail; on JACK it ran on in silence.
        const Event eOn
            = b.timed(n == 0 ? first : on, [&] { QTest::mousePress(A, Qt::LeftButton); });
        pause(200);
        // Another key in the sustain: the new note cuts the old one.
        const Event eDuring = b.timed(during, [&] { QTest::mousePress(E, Qt::LeftButton); });
        pause(200);
        // Both keys up in E's sustain: the release starts.
        const Event eOff = b.timed(off, [&] {
            QTest::mouseRelease(A, Qt::LeftButton);
            QTest::mouseRelease(E, Qt::LeftButton);
        });
        pause(100);
        // The first key again while E's tail still sounds.
        const Event eAgain = b.timed(again, [&] { QTest::mousePress(A, Qt::LeftButton); });
        pause(200);
        const Event eStop = b.timed(stopS, [&] { QTest::mouseClick(stop, Qt::LeftButton); });
        pause(200);
        QTest::mouseRelease(A, Qt::LeftButton);
        pause(100);
        const Take t = rec.end();

        const size_t iOn = t.indexAt(eOn.t), iDuring = t.indexAt(eDuring.t),
                     iOff = t.indexAt(eOff.t), iAgain = t.indexAt(eAgain.t),
                     iStop = t.indexAt(eStop.t), iEnd = t.samples.size();
        dump(t, n, { iOn, iDuring, iOff, iAgain, iStop });
        record(*eOn.series, t, eOn, onset(t, iOn, iDuring));
        record(during, t, eDuring, newNote(t, iDuring, iOff, hzE));
        record(off, t, eOff, release(t, iOff, iAgain, hzE));
        record(again, t, eAgain, newNote(t, iAgain, iStop, hzA));
        record(stopS, t, eStop, silence(t, iStop, iEnd));
    }

    if (std::getenv("LATENCY_VERBOSE")) {
        std::fprintf(stderr, "== %s\n", server);
        report("first note of the session", first);
        report("note-on", on);
        report("key during a note", during);
        report("key release", off);
        report("retrigger in the release", again);
        report("Stop", stopS);
    }
    const std::string goal = "median <= 30 ms";
    const std::string where = std::string(", ") + server;
    row("audible: first note of the session" + where, stats(first.audible), "ms", goal, "",
        missed(first));
    const std::pair<const char*, Series*> figures[]
        = { { "note-on", &on }, { "key release", &off }, { "Stop", &stopS },
              { "key during a note", &during }, { "retrigger in the release", &again } };
    for (const auto& f : figures) {
        row(std::string("audible: ") + f.first + where, stats(f.second->audible), "ms", goal, "",
            missed(*f.second));
        row(std::string("GUI blocked: ") + f.first + where, stats(f.second->blocked), "ms", "");
    }
    return 0;
}

// Note-on from a mouse click, a letter key and a MIDI note-on, taking turns.
int inputs(MainWindow& window, Recorder& rec, int repeats, RtMidiOut& controller)
{
    Bench b(window, rec);
    auto* loC = b.key("loC");
    window.findChild<QComboBox*>("comboBox")->setCurrentIndex(3); // low C = MIDI 60
    b.setEnvelope(1, 1, 50, 5);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return 2;
    QWidget* focus = loC;
    focus->setFocus();

    std::vector<unsigned char> noteOn { 0x90, 60, 100 }, noteOff { 0x80, 60, 0 };
    Series mouse, letter, midi;
    for (int n = 0; n < repeats; n++) {
        if (!rec.begin())
            return 2;
        QTest::qWait(100);
        std::vector<Event> events;
        events.push_back(b.timed(mouse, [&] { QTest::mousePress(loC, Qt::LeftButton); }));
        QTest::qWait(150);
        QTest::mouseRelease(loC, Qt::LeftButton);
        QTest::qWait(300);
        events.push_back(b.timed(letter, [&] { QTest::keyPress(focus, Qt::Key_A); }));
        QTest::qWait(150);
        QTest::keyRelease(focus, Qt::Key_A);
        QTest::qWait(300);
        // The message reaches the window through the event loop: what the GUI
        // thread spends on it is not the sender's to time.
        events.push_back(b.timed(
            midi, [&] { controller.sendMessage(&noteOn); }, false));
        QTest::qWait(150);
        controller.sendMessage(&noteOff);
        QTest::qWait(300);
        const Take t = rec.end();
        for (size_t k = 0; k < events.size(); k++) {
            const size_t from = t.indexAt(events[k].t);
            const size_t to = k + 1 < events.size() ? t.indexAt(events[k + 1].t) : t.samples.size();
            record(*events[k].series, t, events[k], onset(t, from, to));
        }
    }
    if (std::getenv("LATENCY_VERBOSE")) {
        report("mouse click", mouse);
        report("letter key", letter);
        report("MIDI note-on", midi);
    }
    const std::string goal = "median <= 30 ms (as a click)";
    const Stats click = stats(mouse.audible);
    const std::string peer = fmt("mouse click %.1f ms", click.median);
    row("audible: note-on from a mouse click, PulseAudio", click, "ms", goal, "", missed(mouse));
    const Stats l = stats(letter.audible), m = stats(midi.audible);
    row("audible: note-on from a letter key, PulseAudio", l, "ms", goal, peer,
        fmt("%.2f x", l.median / click.median) + (letter.missed ? ", " + missed(letter) : ""));
    row("audible: note-on from MIDI (JACK MIDI, 512-frame period), PulseAudio", m, "ms", goal, peer,
        fmt("%.2f x", m.median / click.median) + (midi.missed ? ", " + missed(midi) : ""));
    row("GUI blocked: note-on from a mouse click", stats(mouse.blocked), "ms", "");
    row("GUI blocked: note-on from a letter key", stats(letter.blocked), "ms", "");
    return 0;
}

// The first note of a session, as a user meets it: a sound server that has
// just started (as one started for a login), the program right after it,
// and a letter pressed a moment after the window appears. Each press is a
// run of its own, on a server of its own. Unrecorded, nothing takes the
// sink's monitor (nor stands in for jackd's device), and the marker is held
// against the press.
int firstNotes(const QString& server, int repeats, bool recorded)
{
    const int delaysMs[] = { 100, 400, 1000, 2300 };
    Series all;
    // Per run, the marker's median distance from the sound (ms, + ahead).
    std::vector<double> markerOff;
    std::vector<std::pair<int, Series>> byDelay;
    harness::XvfbDisplay x;
    if (!x.start())
        return 2;
    for (int delay : delaysMs) {
        Series s;
        for (int n = 0; n < repeats; n++) {
            std::unique_ptr<harness::PulseServer> pulse;
            std::unique_ptr<harness::PipeWireServer> pipeWire;
            std::unique_ptr<harness::JackServer> jack;
            std::unique_ptr<harness::JackRecorder> jackRecorder;
            std::unique_ptr<Recorder> rec;
            QProcessEnvironment env;
            if (server == "pulse") {
                pulse = std::make_unique<harness::PulseServer>("first");
                if (!pulse->start())
                    return 2;
                env = pulse->clientEnvironment();
                env.insert("JACK_DEFAULT_SERVER", "no-jack-server-here");
                if (recorded)
                    rec = std::make_unique<MonitorRecorder>(
                        env, pulse->sinkName() + ".monitor", 44100, 1, 10);
            } else if (server == "pipewire-pulse" || server == "pipewire-jack") {
                pipeWire = std::make_unique<harness::PipeWireServer>(48000);
                if (!pipeWire->start())
                    return 2;
                env = server == "pipewire-pulse" ? pipeWire->pulseEnvironment()
                                                 : pipeWire->jackEnvironment();
                if (server == "pipewire-jack")
                    env.insert("PULSE_SERVER", "unix:/nonexistent");
                if (recorded)
                    rec = std::make_unique<MonitorRecorder>(
                        pipeWire->pulseEnvironment(), pipeWire->monitorName(), 48000, 2, 10);
            } else if (server == "jackd") {
                // Unrecorded, the dummy driver's own ports take the sound.
                jack = std::make_unique<harness::JackServer>(44100, 512, recorded ? 0 : 2);
                if (!jack->start())
                    return 2;
                env = jack->clientEnvironment();
                if (recorded) {
                    jackRecorder = std::make_unique<harness::JackRecorder>(*jack);
                    if (!jackRecorder->open())
                        return 2;
                    rec = std::make_unique<JackTakeRecorder>(*jackRecorder);
                    if (!rec->begin())
                        return 2;
                }
            } else {
                std::fprintf(stderr, "unknown server %s\n", qPrintable(server));
                return 2;
            }
            // The monitor's recorder is not waited for: a fresh PulseAudio
            // sink holds its first silence back, and waiting would let the
            // program miss that start.
            harness::ProgramWindow program(env, x.display());
            if (!program.start()) {
                std::fprintf(stderr, "no window: %s\n", program.errors().constData());
                return 2;
            }
            std::this_thread::sleep_until(program.mappedAt() + std::chrono::milliseconds(delay));
            const Event e { program.key(XK_a, true), &s };
            // Long enough to find a note that the server held back for as
            // long as a fresh sink's first block; the marker is read off the
            // screen meanwhile.
            std::vector<std::pair<Clock::time_point, double>> shown;
            while (Clock::now() - e.t < std::chrono::milliseconds(2500)) {
                QTest::qWait(10);
                const Clock::time_point at = Clock::now();
                shown.emplace_back(at, program.markerSeconds());
            }
            program.key(XK_a, false);
            Clock::time_point heard = e.t;
            if (rec) {
                const Take t = rec->end();
                const long j = onset(t, t.indexAt(e.t), t.samples.size());
                record(s, t, e, j);
                record(all, t, e, j);
                if (j < 0)
                    continue;
                heard = t.timeOf(size_t(j));
            }
            program.quit();
            // The attack and the decay move the marker at a sample a sample:
            // from 0.1 s to 0.9 s into the sound it is that far on.
            std::vector<double> off;
            for (const auto& [at, x] : shown) {
                const double in = std::chrono::duration<double>(at - heard).count();
                if (in >= 0.1 && in <= 0.9)
                    off.push_back(x < 0 ? 1e3 : 1e3 * (x - in));
            }
            if (!off.empty())
                markerOff.push_back(stats(off).median);
        }
        byDelay.emplace_back(delay, s);
    }
    const std::string where = ", " + server.toStdString();
    if (!recorded) {
        row("marker against the press (screen), nothing recording: first note after the window "
            "maps"
                + where,
            stats(markerOff), "ms", "within 20 ms of the sound", "");
        return 0;
    }
    std::string each;
    for (const auto& d : byDelay)
        each += fmt("%.1f s: ", d.first / 1000.0)
            + (d.second.audible.empty() ? std::string("none")
                                        : fmt("%.0f ms", stats(d.second.audible).max))
            + (&d == &byDelay.back() ? "" : ", ");
    row("audible: first note after the window maps" + where, stats(all.audible), "ms",
        "max <= 30 ms", "worst per delay " + each, missed(all));
    row("marker against the sound (screen): first note after the window maps" + where,
        stats(markerOff), "ms", "within 20 ms", "the sound's onset as recorded");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString server = argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))
        ? QString(argv[1])
        : QStringLiteral("pulse");
    const char* count = argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))
        ? argv[1]
        : (argc > 2 ? argv[2] : nullptr);
    const int repeats = count ? std::atoi(count) : 15;
    if (server == "first-note") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QCoreApplication app(argc, argv);
        const QString which = argc > 2 ? QString(argv[2]) : QStringLiteral("pulse");
        return firstNotes(which, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3,
            !(argc > 4 && QByteArray(argv[4]) == "unrecorded"));
    }
    if (server == "pipewire-jack")
        reexecWithPipeWireJack(argv);

    // Servers first, then the environment that points at them, then the
    // window, whose stream chooses its back end when it is built.
    std::unique_ptr<harness::PulseServer> pulse;
    std::unique_ptr<harness::PipeWireServer> pipeWire;
    std::unique_ptr<harness::JackServer> jack;
    std::unique_ptr<harness::JackRecorder> jackRecorder;
    std::unique_ptr<Recorder> rec;
    const char* name = "";
    std::string label;
    if (server == "pulse" || server == "inputs") {
        name = "PulseAudio";
        pulse = std::make_unique<harness::PulseServer>("latency");
        if (!pulse->start() || !pulse->startSilentClient()) {
            std::fprintf(stderr, "no PulseAudio server\n");
            return 2;
        }
        if (server == "inputs") {
            // JACK for MIDI only: with no audio ports it offers no device,
            // and the sound goes to PulseAudio.
            jack = std::make_unique<harness::JackServer>(44100, 512, 0);
            if (!jack->start()) {
                std::fprintf(stderr, "no JACK server\n");
                return 2;
            }
            const QProcessEnvironment env = jack->clientEnvironment();
            qputenv("JACK_DEFAULT_SERVER", env.value("JACK_DEFAULT_SERVER").toLocal8Bit());
        } else {
            qputenv("JACK_DEFAULT_SERVER", "no-jack-server-here");
        }
        pulse->applyToThisProcess();
        rec = std::make_unique<MonitorRecorder>(
            pulse->clientEnvironment(), pulse->sinkName() + ".monitor", 44100, 1, 2);
    } else if (server == "pipewire-pulse" || server == "pipewire-jack") {
        // The monitor's block: a figure includes up to one of them.
        const int monitorMs = qEnvironmentVariableIsSet("LATENCY_MONITOR_MS")
            ? qEnvironmentVariableIntValue("LATENCY_MONITOR_MS")
            : 10;
        label = (server == "pipewire-pulse" ? "PipeWire-Pulse 48 kHz" : "pw-jack 48 kHz")
            + fmt(", %.0f ms monitor", monitorMs);
        name = label.c_str();
        pipeWire = std::make_unique<harness::PipeWireServer>(48000);
        if (!pipeWire->start()) {
            std::fprintf(stderr, "no PipeWire: %s\n", pipeWire->log().constData());
            return 2;
        }
        if (server == "pipewire-jack") {
            applyEnvironment(pipeWire->jackEnvironment());
            qputenv("PULSE_SERVER", "unix:/nonexistent");
        } else {
            applyEnvironment(pipeWire->pulseEnvironment());
        }
        rec = std::make_unique<MonitorRecorder>(
            pipeWire->pulseEnvironment(), pipeWire->monitorName(), 48000, 2, monitorMs);
    } else if (server == "jackd") {
        name = "jackd 44.1 kHz";
        jack = std::make_unique<harness::JackServer>(44100, 512, 0);
        if (!jack->start()) {
            std::fprintf(stderr, "no JACK server\n");
            return 2;
        }
        jack->applyToThisProcess();
        jackRecorder = std::make_unique<harness::JackRecorder>(*jack);
        if (!jackRecorder->open())
            return 2;
        rec = std::make_unique<JackTakeRecorder>(*jackRecorder);
    } else {
        std::fprintf(stderr, "unknown server %s\n", qPrintable(server));
        return 2;
    }

    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    QTest::qWait(500);

    if (server == "inputs") {
        RtMidiOut controller(RtMidi::UNIX_JACK, "bench-controller");
        int own = -1;
        for (unsigned i = 0; i < controller.getPortCount(); i++)
            if (controller.getPortName(i) == harness::kProgramJackMidiPort)
                own = int(i);
        if (own < 0) {
            std::fprintf(stderr, "the program's MIDI port is not on the JACK server\n");
            return 2;
        }
        controller.openPort(unsigned(own), "out");
        QTest::qWait(200);
        return inputs(window, *rec, repeats, controller);
    }
    return controls(window, *rec, repeats, name);
}
