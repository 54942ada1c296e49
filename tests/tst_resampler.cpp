// SPDX-License-Identifier: GPL-3.0-or-later
// The resampler that plays the 44100 Hz renderer on a device at another rate.
#include "allocations.h"
#include "audio/resampler.h"
#include "synth/notesettings.h"
#include "synth/plainvoice.h"
#include "synth/voiceloop.h"
#include "synth/voicepool.h"
#include "synth/voicestate.h"

#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <vector>

namespace {

constexpr unsigned kIn = 44100;

// The input: a sine that may start at a given input frame, rendered block by
// block the way the renderer is called.
struct Source {
    double hz = 440.0;
    double amplitude = 0.5;
    long onset = 0; // input frames of silence before the sine
    long rendered = 0; // input frames handed out
    long badBlocks = 0; // calls for other than Resampler::kBlock frames

    static void render(void* ctx, double* block, unsigned int frames)
    {
        auto* s = static_cast<Source*>(ctx);
        if (frames != Resampler::kBlock)
            s->badBlocks++;
        for (unsigned int k = 0; k < frames; k++, s->rendered++) {
            const long n = s->rendered - s->onset;
            block[k] = n < 0 ? 0.0 : s->amplitude * std::sin(kTwoPi * s->hz * n / kIn);
        }
    }
};

std::vector<double> pullAll(Resampler& r, Source& source, long frames, unsigned int part)
{
    std::vector<double> out(size_t(frames), -9.0);
    std::vector<double> buffer(part);
    for (long done = 0; done < frames; done += part) {
        const unsigned int n = unsigned(std::min<long>(part, frames - done));
        // Each pull writes into its own buffer, as a callback would.
        r.pull(buffer.data(), n, Source::render, &source);
        std::copy(buffer.begin(), buffer.begin() + n, out.begin() + done);
    }
    return out;
}

// Frequency from the upward zero crossings, each placed between its two
// samples by linear interpolation.
double measuredHz(const std::vector<double>& s, long from, unsigned int rate)
{
    double first = -1, last = -1;
    long periods = -1;
    for (size_t k = size_t(from); k + 1 < s.size(); k++) {
        if (s[k] < 0 && s[k + 1] >= 0) {
            const double t = double(k) + s[k] / (s[k] - s[k + 1]);
            if (first < 0)
                first = t;
            last = t;
            periods++;
        }
    }
    return periods > 0 ? periods * double(rate) / (last - first) : 0.0;
}

// The loudest sounds the renderer makes, from its own loop and pool, at
// sustain 1 and volume 1 (10 ms attack and decay): a note cut where its sine
// is near a peak, by a new note (a one-voice retrigger) or by Stop; sixteen
// voices of one note in phase and a seventeenth that takes one.
enum class Shape { Retrigger, Stop, SixteenVoices };

std::vector<double> fullLevel(Shape shape, double volume = 1.0)
{
    constexpr unsigned kBuffers = 40, kCutAt = 20;
    std::vector<double> all;
    double buffer[kBufferFrames];
    const EnvelopeSteps steps = EnvelopeSteps::of(10, 10, 1.0, 100);
    if (shape == Shape::SixteenVoices) {
        st(attackInc, steps.attackInc);
        st(decayInc, steps.decayInc);
        st(releaseInc, steps.releaseInc);
        st(lvlS, steps.level);
        st(sliderVolume, volume);
        VoicePool pool;
        pool.setVoices(16);
        for (int i = 0; i < 16; i++)
            pool.noteOn(VoicePool::Id(i + 1), noteFrequency(75), 1.0);
        for (unsigned b = 0; b < kBuffers; b++) {
            if (b == kCutAt)
                pool.noteOn(17, noteFrequency(76), 1.0);
            pool.render(buffer, kBufferFrames, 0);
            all.insert(all.end(), buffer, buffer + kBufferFrames);
        }
        return all;
    }
    PlainVoice v;
    v.sustain = steps.level;
    v.frequency = noteFrequency(31);
    v.gain = volume;
    v.attack = steps.attackInc;
    v.decay = steps.decayInc;
    v.release = steps.releaseInc;
    // Where this note's sine stands near a peak at the cut.
    double phase = 6 * kTwoPi / 16;
    for (unsigned b = 0; b < kBuffers; b++) {
        if (b == kCutAt && shape == Shape::Retrigger) {
            v.amplitude = 0.0;
            v.stageNo = 0;
        }
        if (b >= kCutAt && shape == Shape::Stop)
            std::fill(buffer, buffer + kBufferFrames, 0.0);
        else
            renderVoice(v, phase, buffer, kBufferFrames, 0);
        all.insert(all.end(), buffer, buffer + kBufferFrames);
    }
    return all;
}

// Plays `input` and then silence.
struct Played {
    const std::vector<double>* input;
    size_t at = 0;

    static void render(void* ctx, double* block, unsigned int frames)
    {
        auto* r = static_cast<Played*>(ctx);
        for (unsigned int k = 0; k < frames; k++, r->at++)
            block[k] = r->at < r->input->size() ? (*r->input)[r->at] : 0.0;
    }
};

// The input ends at full level, which would ring as a cut does: the output
// stops four buffers before.
size_t heardFrames(const std::vector<double>& input, unsigned rate)
{
    return size_t(double(input.size() - 4 * kBufferFrames) * rate / kIn);
}

std::vector<double> throughResampler(const std::vector<double>& input, unsigned rate)
{
    Resampler r(kIn, rate);
    Played source { &input };
    std::vector<double> out(heardFrames(input, rate));
    for (size_t done = 0; done < out.size(); done += 512)
        r.pull(out.data() + done, unsigned(std::min<size_t>(512, out.size() - done)),
            Played::render, &source);
    return out;
}

// libsamplerate alone, the same converter read the same way: what the
// stream played before it was limited.
std::vector<double> throughLibsamplerate(const std::vector<double>& input, unsigned rate)
{
    struct Feed {
        Played source;
        double block[Resampler::kBlock];
        float floats[Resampler::kBlock];
        static long supply(void* self, float** data)
        {
            auto* f = static_cast<Feed*>(self);
            Played::render(&f->source, f->block, Resampler::kBlock);
            std::copy(f->block, f->block + Resampler::kBlock, f->floats);
            *data = f->floats;
            return Resampler::kBlock;
        }
    } feed { { &input }, {}, {} };
    int error = 0;
    SRC_STATE* state = src_callback_new(&Feed::supply, SRC_SINC_MEDIUM_QUALITY, 1, &error, &feed);
    std::vector<double> out(heardFrames(input, rate));
    std::vector<float> part(512);
    for (size_t done = 0; state && done < out.size(); done += 512) {
        const long n = long(std::min<size_t>(512, out.size() - done));
        if (src_callback_read(state, double(rate) / kIn, n, part.data()) != n)
            break;
        std::copy(part.begin(), part.begin() + n, out.begin() + long(done));
    }
    if (state)
        src_delete(state);
    return out;
}

double peakOf(const std::vector<double>& s)
{
    double peak = 0;
    for (double v : s)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

int threadsOfThisProcess()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                n++;
        closedir(d);
    }
    return n;
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestResampler : public QObject {
    Q_OBJECT

private slots:
    void pitchAndLevel_data();
    void pitchAndLevel();
    void onsetStaysInPlace_data();
    void onsetStaysInPlace();
    void pullSizesDoNotMatter();
    void fullLevelStaysWithinFullScale_data();
    void fullLevelStaysWithinFullScale();
    void quieterSoundsUnchanged_data();
    void quieterSoundsUnchanged();
    void noAllocationNoLock();
};

void TestResampler::pitchAndLevel_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<double>("hz");
    QTest::newRow("440 Hz at 48000") << 48000u << 440.0;
    QTest::newRow("440 Hz at 96000") << 96000u << 440.0;
    QTest::newRow("top note at 48000") << 48000u << 4186.009044809578;
    // Downsampling: a JACK server at 32000 still plays below its Nyquist.
    QTest::newRow("440 Hz at 32000") << 32000u << 440.0;
}

// Two seconds of a sine: the frequency within 0.1 Hz and the level within
// 1 %. A ratio the wrong way round, or none, is off by tens of hertz.
void TestResampler::pitchAndLevel()
{
    QFETCH(unsigned, rate);
    QFETCH(double, hz);
    Resampler r(kIn, rate);
    QVERIFY(r.isValid());
    Source source;
    source.hz = hz;
    const std::vector<double> out = pullAll(r, source, 2L * rate, 1024);
    // Past the onset of the sine and the filter's reach.
    const long settled = rate / 10;
    QVERIFY(std::fabs(measuredHz(out, settled, rate) - hz) < 0.1);
    double peak = 0;
    for (size_t k = size_t(settled); k < out.size(); k++)
        peak = std::max(peak, std::fabs(out[k]));
    QVERIFY2(std::fabs(peak - source.amplitude) < 0.01 * source.amplitude,
        qPrintable(QString::number(peak)));
    QCOMPARE(source.badBlocks, 0L);
}

void TestResampler::onsetStaysInPlace_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<long>("onset");
    QTest::addColumn<unsigned>("buffer");
    QTest::newRow("48000, mid-block") << 48000u << 10000L << 512u;
    QTest::newRow("48000, block start, 1024-frame buffers") << 48000u << 10240L << 1024u;
    QTest::newRow("96000, late") << 96000u << 123457L << 256u;
}

// A sine starting at input frame n is heard at output frame n * ratio: the
// resampler adds no delay to the stream, it renders ahead. How far ahead (the
// latency it reports) stays under 25 ms, so that a key is still heard within
// the 30 ms every control has.
void TestResampler::onsetStaysInPlace()
{
    QFETCH(unsigned, rate);
    QFETCH(long, onset);
    QFETCH(unsigned, buffer);
    Resampler r(kIn, rate);
    Source source;
    source.onset = onset;
    source.hz = 1000;
    std::vector<double> out;
    std::vector<double> part(buffer);
    double most = 0;
    const double expected = double(onset) * rate / kIn;
    while (out.size() < size_t(expected) + rate / 10) {
        r.pull(part.data(), buffer, Source::render, &source);
        out.insert(out.end(), part.begin(), part.end());
        QVERIFY(r.latency() >= 0);
        most = std::max(most, r.latency());
    }
    QVERIFY2(most < 0.025 * rate, qPrintable(QString::number(most)));
    long heard = -1;
    for (size_t k = 0; k < out.size() && heard < 0; k++)
        if (std::fabs(out[k]) > 0.05)
            heard = long(k);
    // 0.05 of the 0.5 sine is reached 1.4 frames after its start at 48000.
    QVERIFY2(heard >= 0 && std::fabs(heard - expected) < 8,
        qPrintable(QString("heard at %1, expected %2").arg(heard).arg(expected)));
}

// The callback's buffer size may change, and may exceed a block: the output
// is the same stream whatever the parts.
void TestResampler::pullSizesDoNotMatter()
{
    Source a, b;
    Resampler ra(kIn, 48000), rb(kIn, 48000);
    const std::vector<double> whole = pullAll(ra, a, 20000, 512);
    std::vector<double> parts;
    std::vector<double> buffer(2000);
    const unsigned sizes[] = { 1, 37, 512, 2000, 511, 1000 };
    for (int i = 0; parts.size() < whole.size(); i++) {
        const unsigned n = unsigned(std::min<size_t>(sizes[i % 6], whole.size() - parts.size()));
        rb.pull(buffer.data(), n, Source::render, &b);
        parts.insert(parts.end(), buffer.begin(), buffer.begin() + n);
    }
    QCOMPARE(parts, whole);
}

void TestResampler::fullLevelStaysWithinFullScale_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<unsigned>("rate");
    // What libsamplerate alone makes of it, at least: the ringing the
    // limiter has to hold.
    QTest::addColumn<double>("unlimited");
    QTest::newRow("a note cut by the next, 48000") << Shape::Retrigger << 48000u << 1.12;
    QTest::newRow("a note cut by the next, 96000") << Shape::Retrigger << 96000u << 1.12;
    QTest::newRow("a note cut by the next, 32000") << Shape::Retrigger << 32000u << 1.1;
    QTest::newRow("a note cut by Stop, 48000") << Shape::Stop << 48000u << 1.12;
    // The filter's ripple: a few millionths over.
    QTest::newRow("16 voices and a steal, 48000") << Shape::SixteenVoices << 48000u << 1.000005;
}

// The renderer's loudest through the resampler: nothing over full scale,
// where libsamplerate alone goes up to 13 % over (the pitches and the phase
// are the worst ones found for each shape).
void TestResampler::fullLevelStaysWithinFullScale()
{
    QFETCH(Shape, shape);
    QFETCH(unsigned, rate);
    QFETCH(double, unlimited);
    const std::vector<double> input = fullLevel(shape);
    QVERIFY(peakOf(input) <= 1.0);
    const double before = peakOf(throughLibsamplerate(input, rate));
    const double peak = peakOf(throughResampler(input, rate));
    qInfo("peak %.9f, unlimited %.9f", peak, before);
    QVERIFY2(peak <= 1.0, qPrintable(QString::number(peak, 'g', 17)));
    QVERIFY2(before >= unlimited, qPrintable(QString::number(before, 'g', 17)));
    QVERIFY(peak > 0.99);
}

void TestResampler::quieterSoundsUnchanged_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<double>("volume");
    QTest::newRow("a cut note at volume 0.85") << Shape::Retrigger << 0.85;
    // In phase, 16 voices sum to 0.96, which the mix's knee brings to 0.93.
    QTest::newRow("16 voices at volume 0.06") << Shape::SixteenVoices << 0.06;
}

// A sound that stays under full scale is what libsamplerate makes of it, to
// the bit and at the same frames: the limiter's look-ahead moves nothing.
void TestResampler::quieterSoundsUnchanged()
{
    QFETCH(Shape, shape);
    QFETCH(double, volume);
    const std::vector<double> input = fullLevel(shape, volume);
    const std::vector<double> plain = throughLibsamplerate(input, 48000);
    QVERIFY(peakOf(plain) <= 1.0 && peakOf(plain) > 0.8);
    QCOMPARE(throughResampler(input, 48000), plain);
}

// After construction: no allocation, no lock, no helper thread, through a
// twenty seconds of pulls of many sizes up to the stream's buffer.
void TestResampler::noAllocationNoLock()
{
#ifndef COUNTS_C_ALLOCATIONS
    QSKIP("AddressSanitizer's allocator: the plain build counts the allocations");
#endif
    const int threads = threadsOfThisProcess();
    Resampler r(kIn, 48000);
    Source source;
    std::vector<double> out(2048);
    counting = true;
    for (long done = 0, n = 1; done < 20L * 48000; done += n, n = n % 1024 + 97)
        r.pull(out.data(), unsigned(n), Source::render, &source);
    counting = false;
    QCOMPARE(allocations, 0L);
    QCOMPARE(locks, 0L);
    QCOMPARE(threadsOfThisProcess(), threads);
    // The counters do see the library's allocations.
    counting = true;
    auto* another = new Resampler(kIn, 48000);
    counting = false;
    delete another;
    QVERIFY(allocations > 1);
}

QTEST_GUILESS_MAIN(TestResampler)
#include "tst_resampler.moc"
