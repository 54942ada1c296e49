// SPDX-License-Identifier: GPL-3.0-or-later
// The playhead against what a listener hears: the real window, played with
// the mouse into a private PulseAudio server, whose sink monitor is recorded
// with the arrival time of every block. The marker's position, read at many
// moments, must match what the recording plays at those moments to 20 ms.
#include "testaccess.h"
#include "windowonserver.h"

#include "notecheck.h"

#include "app/playhead.h"
#include "audio/audiostream.h"
#include "controls/polyphony.h"
#include "harness/harness.h"
#include "harness/sound.h"
#include "synth/voicepool.h"
#include "synth/voicepositions.h"
#include "synth/voicestate.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <QtTest>
#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace harness;
using notecheck::kMaxUnplayed;
using notecheck::kStepPerHz;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 44100.0;
constexpr double kVolume = 0.5;
constexpr double kLevel = 0.25;
// The marker must show what is heard within 20 ms.
constexpr long kWithin = 882;
// Positions compared to a few samples: the preview's and the renderer's
// stage turns differ by a sample or two.
constexpr double kSamples = 16;
// The recorder's block (parec's --latency-msec=5).
constexpr long kRecorderBlock = 220;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Records the sink's monitor on a thread of its own that notes when each
// block arrives: a block can arrive late, never early, so the earliest
// arrivals give the time at which each recorded sample was played.
class TimedRecorder {
public:
    explicit TimedRecorder(const PulseServer& server)
        : m_monitor((server.sinkName() + ".monitor").toStdString())
    {
    }
    ~TimedRecorder() { stop(); }

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execlp("parec", "parec", "-d", m_monitor.c_str(), "--raw", "--format=float32le",
                "--channels=1", "--rate=44100", "--latency-msec=5", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return false;
        }
        m_fd = fds[0];
        m_samples.reserve(44100 * 30);
        m_arrivals.reserve(20000);
        m_reader = std::thread([this] { readAll(); });
        // Recording has begun once the monitor's silence arrives.
        return waitUntil([&] { return m_count.load() >= 441; }, 5000);
    }

    std::vector<float> stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            m_reader.join();
            waitpid(m_pid, nullptr, 0);
            close(m_fd);
            m_pid = -1;
        }
        return m_samples;
    }

    // Recording index played at `t`: each block's last sample was played at
    // or before its arrival.
    double indexAt(Clock::time_point t) const
    {
        double offset = -std::numeric_limits<double>::infinity();
        for (const auto& a : m_arrivals)
            offset = std::max(offset, a.second - kRate * a.first);
        return offset + kRate * seconds(t);
    }

private:
    void readAll()
    {
        char buffer[65536];
        size_t bytes = 0;
        for (;;) {
            const ssize_t got = read(m_fd, buffer + bytes % 4, sizeof buffer - 4);
            const Clock::time_point at = Clock::now();
            if (got <= 0)
                return;
            // Carries a partial sample over to the next read.
            const size_t have = bytes % 4 + size_t(got);
            const size_t whole = have / 4;
            for (size_t k = 0; k < whole; k++) {
                float s;
                std::memcpy(&s, buffer + 4 * k, 4);
                m_samples.push_back(s);
            }
            std::memmove(buffer, buffer + 4 * whole, have % 4);
            bytes += size_t(got);
            m_arrivals.emplace_back(seconds(at), double(m_samples.size()));
            m_count.store(long(m_samples.size()));
        }
    }

    std::string m_monitor;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    std::vector<float> m_samples;
    std::vector<std::pair<double, double>> m_arrivals; // (time, samples so far)
    std::atomic<long> m_count { 0 };
};

struct Moment {
    Clock::time_point at;
    Playhead::Reading reading;
};

// What the marker should show while the recording plays a sample: pieces
// of the note's way over the preview, in recording indices.
struct Piece {
    long from; // first recording index
    bool visible;
    double x0; // preview sample at `from`
    double slope; // 1 while the note moves, 0 while it holds
    double xMax;
};

// A dropout: the sink played silence while the stream had nothing queued,
// and the note went on after it where it had stopped.
struct Gap {
    long from, length;
};

struct Expected {
    std::vector<Piece> pieces; // by `from`
    std::vector<Gap> gaps;
    // Recording samples of the note between `from` and `r`, dropouts left out.
    double played(long from, long r) const
    {
        long n = r - from;
        for (const Gap& g : gaps)
            n -= std::max(0L, std::min(r, g.from + g.length) - std::max(from, g.from));
        return double(n);
    }
    // Within a dropout, or so soon after that the stream's clock has not yet
    // caught up with it (the playhead anchors on a tenth of a second of
    // buffers), the recording tells nothing about the marker.
    bool nearGap(long r) const
    {
        for (const Gap& g : gaps)
            if (r >= g.from - kWithin && r < g.from + g.length + 4410 + kWithin)
                return true;
        return false;
    }
    // The piece playing at `r`; -1 before the note.
    int pieceAt(long r) const
    {
        int i = -1;
        while (i + 1 < int(pieces.size()) && pieces[size_t(i + 1)].from <= r)
            i++;
        return i;
    }
    bool at(long r, double& x) const
    {
        const int i = pieceAt(r);
        const Piece* p = i >= 0 ? &pieces[size_t(i)] : nullptr;
        if (!p) {
            x = 0;
            return true; // the key is down, the note not yet heard
        }
        x = std::min(p->x0 + p->slope * played(p->from, r), p->xMax);
        return p->visible;
    }
};

// The preview's first sample at the sustain level, after its peak.
long previewDecayEnd(const std::vector<double>& v)
{
    const long peak = long(std::max_element(v.begin(), v.end()) - v.begin());
    for (long k = peak; k < long(v.size()); k++)
        if (v[size_t(k)] == kLevel)
            return k;
    return -1;
}

// The preview's first release sample: after the plateau's last.
long previewReleaseStart(const std::vector<double>& v)
{
    for (long k = long(v.size()) - 1; k > 0; k--)
        if (v[size_t(k)] == kLevel)
            return k + 1;
    return -1;
}

long previewAttackIndex(const std::vector<double>& v, double a)
{
    return long(std::lower_bound(v.begin(), v.end(), a) - v.begin());
}

} // namespace

class TestPlayhead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void followsTheSound_data();
    void followsTheSound();
    void drawnAloneAndGoneAtStop();
    void voiceMarkersPlaceEachVoice_data();
    void voiceMarkersPlaceEachVoice();
    void voiceMarkersDrawn_data();
    void voiceMarkersDrawn();
    void framesPauseWhileMarkersHold_data();
    void framesPauseWhileMarkersHold();

private:
    QToolButton* key(const char* name) const;
    QSlider* slider(const char* name) const;
    Playhead& playhead() const;
    // Reads the marker every few milliseconds for `ms`.
    void readFor(int ms, std::vector<Moment>& moments);
    // The renderer's amplitudes for a held note. Closes the stream.
    std::vector<double> heldEnvelope(long length);
    NoteFit fit(
        const std::vector<float>& rec, long from, double hz, const std::vector<double>& held);

    std::unique_ptr<PulseServer> server;
    std::unique_ptr<MainWindow> window;
};

void TestPlayhead::initTestCase()
{
    QVERIFY(showWindowOnPrivateServer("playhead", server, window));
}

void TestPlayhead::cleanupTestCase()
{
    window.reset();
    server.reset();
}

void TestPlayhead::init()
{
    slider("verticalSlider_A")->setValue(50);
    slider("verticalSlider_D")->setValue(50);
    slider("verticalSlider_SL")->setValue(25);
    slider("verticalSlider_R")->setValue(50);
    slider("verticalSlider_volume")->setValue(50);
}

QToolButton* TestPlayhead::key(const char* name) const
{
    return window->findChild<QToolButton*>(QString("toolButton_") + name);
}

QSlider* TestPlayhead::slider(const char* name) const
{
    return window->findChild<QSlider*>(name);
}

Playhead& TestPlayhead::playhead() const
{
    return MainWindowTestAccess::playhead(*window);
}

void TestPlayhead::readFor(int ms, std::vector<Moment>& moments)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        QTest::qWait(7);
        const Clock::time_point at = Clock::now();
        moments.push_back({ at, playhead().read(at) });
    }
}

std::vector<double> TestPlayhead::heldEnvelope(long length)
{
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    if (dac.isStreamOpen())
        dac.closeStream();
    const std::vector<double> env = notecheck::rendererEnvelope(length, length);
    st(isKeyUp, true);
    return env;
}

// Fitted on the note's first tenth of a second, which no key or slider has
// touched yet and a dropout later on cannot spoil.
NoteFit TestPlayhead::fit(
    const std::vector<float>& rec, long from, double hz, const std::vector<double>& held)
{
    const long onset = firstAbove(rec, from, 0.0);
    return fitNote(rec, onset - kMaxUnplayed, onset, held, kVolume, hz * kStepPerHz, 4410);
}

void TestPlayhead::followsTheSound_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("held note") << "held";
    QTest::newRow("attack slider moved in the sustain") << "slider";
    QTest::newRow("another key in the decay") << "retrigger";
}

void TestPlayhead::followsTheSound()
{
    QFETCH(QString, what);
    const std::vector<double> before = venv;
    std::vector<Moment> moments;
    TimedRecorder recorder(*server);
    QVERIFY(recorder.start());
    QTest::mousePress(key("A"), Qt::LeftButton);
    if (what == "held") {
        readFor(1600, moments);
    } else if (what == "slider") {
        readFor(1200, moments);
        slider("verticalSlider_A")->setValue(20);
        readFor(1000, moments);
    } else {
        readFor(700, moments);
        QTest::mousePress(key("E"), Qt::LeftButton);
        readFor(1300, moments);
    }
    QTest::mouseRelease(key("A"), Qt::LeftButton);
    if (what == "retrigger")
        QTest::mouseRelease(key("E"), Qt::LeftButton);
    readFor(900, moments);
    // The stream ends the note once its tail has been played.
    QTRY_VERIFY_WITH_TIMEOUT(!playhead().isFollowing(), 5000);
    const std::vector<float> rec = recorder.stop();
    const std::vector<double> after = venv;
    init();

    const std::vector<double> held = heldEnvelope(88200 * 3);
    const double hzA = 440.0, hzE = 440.0 * std::exp2(-5 / 12.0);
    const NoteFit a = fit(rec, 0, hzA, held);
    QVERIFY(std::fabs(a.amplitude - 1.0) < 1e-4);
    const long endR = lastAbove(rec, 0.0);
    long upR = -1;
    for (long j = endR; j > 0 && upR < 0; j--)
        if (std::fabs(rec[size_t(j)]) >= kLevel * kVolume - 2e-5)
            upR = j;
    const long d0 = previewDecayEnd(before), d = previewDecayEnd(after);
    const long release = previewReleaseStart(after);
    QVERIFY(d0 > 0 && d > 0 && release > d);

    Expected e;
    e.pieces.push_back({ a.start, true, 0.0, 1.0, double(d0) });
    if (what == "slider") {
        long sR = -1;
        for (long j = a.start + d0 + 1000; j < endR && sR < 0; j++)
            if (std::fabs(rec[size_t(j)]) > kLevel * kVolume + 2e-5)
                sR = j;
        QVERIFY(sR > 0);
        e.pieces.push_back({ sR, true, double(previewAttackIndex(after, kLevel)), 1.0, double(d) });
    } else if (what == "retrigger") {
        const Comparison c = compareNote(rec, a, held, kVolume, hzA * kStepPerHz,
            a.firstHeard - a.start, 88200, notecheck::kTolerance);
        QVERIFY(c.firstMismatch > 0);
        const long cut = a.start + c.firstMismatch;
        const NoteFit fe = fit(rec, cut, hzE, held);
        QVERIFY2(std::fabs(fe.amplitude - 1.0) < 1e-4,
            qPrintable(QString("E at %1, heard from %2, A cut at %3, amplitude %4")
                           .arg(fe.start)
                           .arg(fe.firstHeard)
                           .arg(cut)
                           .arg(fe.amplitude)));
        e.pieces.push_back({ cut, true, 0.0, 0.0, 0.0 });
        e.pieces.push_back({ fe.start, true, 0.0, 1.0, double(d) });
    }
    e.pieces.push_back({ upR, true, double(release), 1.0, 1e9 });
    e.pieces.push_back({ endR + 1, false, 0.0, 0.0, 0.0 });
    // The recording's clock is good to the recorder's block (5 ms), and at
    // a retrigger the old note stops in the sample the press lands in: a
    // marker read just before the press may show the old note up to that
    // much past where the recording cut it (1 ms past it failed about one
    // run in five on two busy cores). Where the new note follows the cut at
    // once (a stream that drops its queue), it is heard that much later too.
    Expected late = e;
    if (what == "retrigger") {
        const long cutLate = late.pieces[1].from + kRecorderBlock;
        for (size_t i : { size_t(1), size_t(2) }) {
            Piece& p = late.pieces[i];
            if (p.from < cutLate) {
                p.x0 += p.slope * double(cutLate - p.from);
                p.from = cutLate;
            }
        }
    }
    // A sine of these pitches is never 0 on two samples in a row.
    for (long j = a.firstHeard, zeros = 0; j <= endR; j++) {
        zeros = rec[size_t(j)] == 0.0f ? zeros + 1 : 0;
        if (zeros == 2)
            e.gaps.push_back({ j - 1, 0 });
        if (zeros >= 2)
            e.gaps.back().length = zeros;
    }
    // The gap between the two notes of a retrigger is no dropout.
    if (what == "retrigger")
        e.gaps.erase(std::remove_if(e.gaps.begin(), e.gaps.end(),
                         [&](const Gap& g) {
                             return g.from >= e.pieces[1].from - 2 && g.from <= e.pieces[2].from;
                         }),
            e.gaps.end());

    std::vector<double> lags;
    std::vector<int> readings(e.pieces.size(), 0);
    for (const Gap& g : e.gaps)
        qInfo("dropout at %ld (note sample %ld), %ld samples", g.from, g.from - a.start, g.length);
    int bad = 0, unjudged = 0;
    for (const Moment& m : moments) {
        const long r = std::lround(recorder.indexAt(m.at));
        if (e.nearGap(r)) {
            unjudged++;
            continue;
        }
        double x;
        const bool visible = e.at(r, x);
        const int piece = e.pieceAt(r);
        if (piece >= 0)
            readings[size_t(piece)]++;
        // Where the note moves on the preview, the distance is a time.
        double x0, x1;
        if (m.reading.visible && piece >= 0 && e.pieceAt(r - kWithin) == piece
            && e.pieceAt(r + kWithin) == piece && e.at(r - kWithin, x0) && e.at(r + kWithin, x1)
            && x1 - x0 > kWithin)
            lags.push_back((m.reading.sample - x) / kRate * 1000);
        bool ok = false;
        for (long q = r - kWithin; q <= r + kWithin && !ok; q++) {
            for (const Expected* model : { &e, &late }) {
                const bool v = model->at(q, x);
                ok = ok
                    || (v == m.reading.visible
                        && (!v || std::fabs(x - m.reading.sample) <= kSamples));
            }
        }
        if (!ok && bad++ < 10)
            qWarning("at recording index %ld: marker %s at %.0f, expected %s at %.0f", r,
                m.reading.visible ? "shown" : "hidden", m.reading.sample,
                visible ? "shown" : "hidden", x);
    }
    std::sort(lags.begin(), lags.end());
    qInfo("%zu readings (%d at %zu dropouts not judged), marker minus sound: median %.1f ms, 10 %% "
          "%.1f, 90 %% %.1f, %.1f to %.1f ms",
        moments.size(), unjudged, e.gaps.size(), lags[lags.size() / 2], lags[lags.size() / 10],
        lags[lags.size() * 9 / 10], lags.front(), lags.back());
    QCOMPARE(bad, 0);
    // Every part of the note's way was looked at, and the silence after it.
    for (size_t i = 0; i < readings.size(); i++)
        QVERIFY2(readings[i] >= 3 || e.pieces[i].slope == 0.0, qPrintable(QString::number(i)));
    QVERIFY(readings.back() >= 3);
}

namespace {

// Pixels of the marker's colour in a column of the picture.
int markerPixels(const QImage& image, int x)
{
    int n = 0;
    for (int y = 0; y < image.height(); y++) {
        const QColor c = image.pixelColor(x, y);
        n += c.red() > 150 && c.green() < 120 && c.blue() < 120;
    }
    return n;
}

} // namespace

// While the note moves, no frame replots the curve; the picture shows the
// line at the marker's sample and a dot on the curve there. Stop takes the
// marker away at once, and the frames stop.
void TestPlayhead::drawnAloneAndGoneAtStop()
{
    auto* plot = window->findChild<QCustomPlot*>("customPlot");
    int replots = 0;
    const auto counter = connect(plot, &QCustomPlot::beforeReplot, [&] { replots++; });
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(100);
    replots = 0;
    std::vector<double> shown;
    for (int i = 0; i < 25; i++) {
        QTest::qWait(16);
        QVERIFY(playhead().shown().visible);
        shown.push_back(playhead().shown().sample);
    }
    QCOMPARE(replots, 0);
    disconnect(counter);
    // It moved with the attack, frame by frame.
    QVERIFY(shown.back() - shown.front() > 0.2 * 44100 * 0.4);
    // Forwards, but for the jitter of the audio thread's wake-ups.
    for (size_t i = 1; i < shown.size(); i++)
        QVERIFY2(shown[i] > shown[i - 1] - 441, qPrintable(QString::number(i)));

    // What the window shows, the frame timer held for the picture.
    const double sample = playhead().shown().sample;
    const QImage image = plot->grab().toImage();
    const QRect area = plot->axisRect()->rect();
    const int x = int(std::lround(plot->xAxis->coordToPixel(sample)));
    QVERIFY(
        std::max({ markerPixels(image, x - 1), markerPixels(image, x), markerPixels(image, x + 1) })
        >= area.height() - 2);
    QCOMPARE(markerPixels(image, x - 40), 0);
    const int y = int(std::lround(plot->yAxis->coordToPixel(venv[size_t(std::lround(sample))])));
    QVERIFY(markerPixels(image, x + 2) >= 3);
    const QColor dot = image.pixelColor(x + 2, y);
    QVERIFY(dot.red() > 150 && dot.green() < 120);

    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    QVERIFY(!playhead().shown().visible);
    QVERIFY(!playhead().read(Clock::now()).visible);
    QVERIFY(!playhead().isFollowing());
    QCOMPARE(markerPixels(plot->grab().toImage(), x), 0);
    QTest::mouseRelease(key("A"), Qt::LeftButton);
}

namespace {

// A note of a script for the pool: struck at buffer `on`, released at buffer
// `off` (-1: held).
struct ScriptNote {
    int on, off;
};

} // namespace
Q_DECLARE_METATYPE(std::vector<ScriptNote>)

// The pool driven buffer by buffer as the stream's callback drives it, its
// record published after each buffer; the markers read at the newest
// buffer's first frame as heard (the stream's latency allowed for) are where
// each sounding note is: as far into the preview as it has played, held at
// the sustain, on from the release's start once released; a note that has
// ended, or whose voice another took, has none. Read before the newest
// buffer is heard, a voice taken in it still shows the note it played.
void TestPlayhead::voiceMarkersPlaceEachVoice_data()
{
    QTest::addColumn<int>("voices");
    QTest::addColumn<std::vector<ScriptNote>>("notes");
    QTest::addColumn<int>("buffers");
    // Heard: the notes expected at the newest buffer's first frame, and
    // just before the newest buffer is heard.
    QTest::addColumn<QVector<int>>("heard");
    QTest::addColumn<QVector<int>>("heardBefore");
    using N = std::vector<ScriptNote>;
    QTest::newRow("chord of three at once") << 4 << N { { 0, -1 }, { 0, -1 }, { 0, -1 } } << 12
                                            << QVector<int> { 0, 1, 2 } << QVector<int> { 0, 1, 2 };
    QTest::newRow("staggered, the first released in the sustain")
        << 4 << N { { 0, 40 }, { 10, -1 }, { 30, -1 } } << 47 << QVector<int> { 0, 1, 2 }
        << QVector<int> { 0, 1, 2 };
    QTest::newRow("a fourth note takes the voice held longest")
        << 3 << N { { 0, -1 }, { 5, -1 }, { 10, -1 }, { 20, -1 } } << 26 << QVector<int> { 1, 2, 3 }
        << QVector<int> { 1, 2, 3 };
    QTest::newRow("the voice released longest ago is taken first")
        << 2 << N { { 0, -1 }, { 2, 30 }, { 32, -1 } } << 36 << QVector<int> { 0, 2 }
        << QVector<int> { 0, 2 };
    QTest::newRow("an ended note leaves no marker")
        << 4 << N { { 0, 20 }, { 60, -1 } } << 70 << QVector<int> { 1 } << QVector<int> { 1 };
    QTest::newRow("a voice taken in the newest buffer shows its old note until heard")
        << 2 << N { { 0, -1 }, { 2, -1 }, { 39, -1 } } << 40 << QVector<int> { 1, 2 }
        << QVector<int> { 0, 1 };
}

void TestPlayhead::voiceMarkersPlaceEachVoice()
{
    QFETCH(int, voices);
    QFETCH(std::vector<ScriptNote>, notes);
    QFETCH(int, buffers);
    QFETCH(QVector<int>, heard);
    QFETCH(QVector<int>, heardBefore);
    QVERIFY(!VoicePool::playing());
    slider("verticalSlider_A")->setValue(10);
    slider("verticalSlider_D")->setValue(10);
    slider("verticalSlider_R")->setValue(30);
    MainWindowTestAccess::settlePreview(*window);
    const long d = previewDecayEnd(venv), release = previewReleaseStart(venv);
    QVERIFY(d > 0 && release > d);
    const long latency = playhead().latencyFrames();
    QVERIFY(latency > 0 && latency < long(kBufferFrames) * 10);

    // One pool for every row: its notes' serials go on from row to row, as
    // the window's pool's do from note to note.
    static VoicePool pool;
    pool.clear();
    pool.setVoices(voices);
    double out[kBufferFrames];
    pool.render(out, kBufferFrames, 0);
    voicePositions.publish(pool, kBufferFrames);
    voicePositions.forget();
    for (int k = 0; k < buffers; k++) {
        for (size_t i = 0; i < notes.size(); i++) {
            if (notes[i].on == k)
                pool.noteOn(VoicePool::Id(i + 1), 220.0 * double(i + 1), 1.0);
            if (notes[i].off == k)
                pool.noteOff(VoicePool::Id(i + 1));
        }
        pool.render(out, kBufferFrames, 0);
        voicePositions.publish(pool, kBufferFrames);
    }
    const auto published = Clock::now();

    // Where a note is at frame h of the script.
    auto expected = [&](const ScriptNote& n, long h) {
        const long played = h - long(n.on) * long(kBufferFrames);
        if (n.off < 0 || h < long(n.off) * long(kBufferFrames))
            return double(std::min(played, d));
        return double(release + h - long(n.off) * long(kBufferFrames));
    };
    auto check = [&](const Playhead::Readings& r, long h, const QVector<int>& which) {
        std::vector<double> shown, want;
        for (const Playhead::Reading& m : r)
            if (m.visible)
                shown.push_back(m.sample);
        for (int i : which)
            want.push_back(expected(notes[size_t(i)], h));
        std::sort(shown.begin(), shown.end());
        std::sort(want.begin(), want.end());
        QString text;
        for (double x : shown)
            text += QString(" %1").arg(x);
        text += " against";
        for (double x : want)
            text += QString(" %1").arg(x);
        QVERIFY2(shown.size() == want.size(), qPrintable(text));
        for (size_t i = 0; i < want.size(); i++)
            QVERIFY2(std::fabs(shown[i] - want[i]) <= kSamples, qPrintable(text));
    };
    const long newest = long(buffers - 1) * long(kBufferFrames);
    // The newest buffer's first frame is heard the latency after it was made.
    const auto atNewest = published + std::chrono::nanoseconds(long(latency * 1e9 / kRate));
    check(playhead().readVoices(atNewest), newest, heard);
    if (QTest::currentTestFailed())
        return;
    // A buffer's worth before, or as long before as the latency allows.
    const long before = std::min(latency, long(kBufferFrames));
    check(playhead().readVoices(atNewest - std::chrono::nanoseconds(long(before * 1e9 / kRate))),
        newest - before, heardBefore);
    pool.clear();
    pool.render(out, kBufferFrames, 0);
    voicePositions.forget();
}

void TestPlayhead::voiceMarkersDrawn_data()
{
    QTest::addColumn<int>("apartMs");
    QTest::newRow("struck 200 ms apart") << 200;
    QTest::newRow("struck 15 ms apart: a few pixels apart") << 15;
}

// The real window with four voices: a marker per sounding note, each drawn
// where it is read, however near the next, no frame replots the curve, and
// Stop takes them away.
void TestPlayhead::voiceMarkersDrawn()
{
    QFETCH(int, apartMs);
    Polyphony* voices = Polyphony::of(window.get());
    voices->setVoices(4);
    auto* plot = window->findChild<QCustomPlot*>("customPlot");
    int replots = 0;
    QTest::mousePress(key("loC"), Qt::LeftButton);
    QTest::qWait(apartMs);
    QTest::mousePress(key("E"), Qt::LeftButton);
    QTest::qWait(apartMs);
    const auto counter = connect(plot, &QCustomPlot::beforeReplot, [&] { replots++; });
    QTest::mousePress(key("A"), Qt::LeftButton);
    QTest::qWait(150);
    std::vector<double> xs;
    for (const Playhead::Reading& r : playhead().shownVoices())
        if (r.visible)
            xs.push_back(r.sample);
    const QImage image = plot->grab().toImage();
    QCOMPARE(replots, 0);
    disconnect(counter);
    QCOMPARE(int(xs.size()), 3);
    std::sort(xs.begin(), xs.end());
    // In their attacks, apart by about as long as between the presses (the
    // pool takes a note at a buffer's start; a busy machine's wait runs over).
    for (size_t i = 1; i < xs.size(); i++)
        QVERIFY2(xs[i] - xs[i - 1] > 0.001 * apartMs * kRate - 2.0 * kBufferFrames
                && xs[i] - xs[i - 1] < 0.001 * apartMs * kRate + 0.05 * kRate,
            qPrintable(QString("%1 after %2").arg(xs[i]).arg(xs[i - 1])));
    const QRect area = plot->axisRect()->rect();
    for (double x : xs) {
        const int px = int(std::lround(plot->xAxis->coordToPixel(x)));
        QVERIFY(std::max({ markerPixels(image, px - 1), markerPixels(image, px),
                    markerPixels(image, px + 1) })
            >= area.height() - 2);
    }
    const int first = int(std::lround(plot->xAxis->coordToPixel(xs[0])));
    QCOMPARE(markerPixels(image, first - 10), 0);

    QTest::mouseClick(window->findChild<QPushButton*>("pushButton_Stop"), Qt::LeftButton);
    for (const Playhead::Reading& r : playhead().shownVoices())
        QVERIFY(!r.visible);
    QVERIFY(!playhead().isFollowing());
    const QImage after = plot->grab().toImage();
    for (double x : xs)
        QCOMPARE(markerPixels(after, int(std::lround(plot->xAxis->coordToPixel(x)))), 0);
    for (const char* k : { "loC", "E", "A" })
        QTest::mouseRelease(key(k), Qt::LeftButton);
    voices->setVoices(1);
}

void TestPlayhead::framesPauseWhileMarkersHold_data()
{
    QTest::addColumn<int>("voices");
    QTest::newRow("one voice") << 1;
    QTest::newRow("four voices") << 4;
}

// Markers in the sustain stay there until the key is let go: the frames
// pause, and the release wakes them at once, so the released note's marker
// moves into the release while a held one stays.
void TestPlayhead::framesPauseWhileMarkersHold()
{
    QFETCH(int, voices);
    Polyphony::of(window.get())->setVoices(voices);
    slider("verticalSlider_A")->setValue(1);
    slider("verticalSlider_D")->setValue(1);
    MainWindowTestAccess::settlePreview(*window);
    const long d = previewDecayEnd(venv);
    QTimer* frames = playhead().findChild<QTimer*>();
    auto markers = [&] {
        std::vector<double> xs;
        if (voices == 1 && playhead().shown().visible)
            xs.push_back(playhead().shown().sample);
        for (const Playhead::Reading& r : playhead().shownVoices())
            if (r.visible)
                xs.push_back(r.sample);
        std::sort(xs.begin(), xs.end());
        return xs;
    };
    QTest::mousePress(key("A"), Qt::LeftButton);
    if (voices > 1)
        QTest::mousePress(key("E"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!frames->isActive(), 3000);
    QVERIFY(playhead().isFollowing());
    std::vector<double> xs = markers();
    QCOMPARE(int(xs.size()), voices > 1 ? 2 : 1);
    for (double x : xs)
        QVERIFY2(std::fabs(x - d) <= kSamples, qPrintable(QString::number(x)));
    QTest::qWait(200);
    QCOMPARE(markers(), xs);

    QTest::mouseRelease(key("A"), Qt::LeftButton);
    QVERIFY(frames->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!markers().empty() && markers().back() > d + 0.1 * kRate, 3000);
    if (voices > 1) {
        QCOMPARE(int(markers().size()), 2);
        QVERIFY(std::fabs(markers().front() - d) <= kSamples);
        // The released note ends; the held one holds again.
        QTRY_VERIFY_WITH_TIMEOUT(markers().size() == 1 && !frames->isActive(), 3000);
        QTest::mouseRelease(key("E"), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!playhead().isFollowing(), 5000);
    QVERIFY(markers().empty());
    Polyphony::of(window.get())->setVoices(1);
}

QTEST_MAIN(TestPlayhead)
#include "tst_playhead.moc"
