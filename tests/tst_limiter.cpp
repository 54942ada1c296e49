// SPDX-License-Identifier: GPL-3.0-or-later
// The limiter that keeps a resampled stream within full scale.
#include "audio/limiter.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Through the limiter in parts of changing sizes, as the resampler's reads
// come; lookahead() frames more at the end, so every sample comes out.
std::vector<double> limit(Limiter& limiter, const std::vector<float>& in)
{
    std::vector<float> padded = in;
    padded.resize(in.size() + limiter.lookahead(), 0.0f);
    std::vector<double> out(padded.size());
    const unsigned sizes[] = { 512, 1, 100, 37, 512, 300 };
    for (size_t done = 0, i = 0; done < padded.size(); i++) {
        const unsigned n = unsigned(std::min<size_t>(sizes[i % 6], padded.size() - done));
        limiter.process(padded.data() + done, out.data() + done, n);
        done += n;
    }
    return std::vector<double>(out.begin() + limiter.lookahead(), out.end());
}

std::vector<float> sine(double hz, double amplitude, unsigned rate, size_t frames)
{
    std::vector<float> s(frames);
    for (size_t k = 0; k < frames; k++)
        s[k] = float(amplitude * std::sin(kTwoPi * hz * double(k) / rate));
    return s;
}

} // namespace

class TestLimiter : public QObject {
    Q_OBJECT

private slots:
    void passesWhatStaysUnder_data();
    void passesWhatStaysUnder();
    void limitsSmoothly_data();
    void limitsSmoothly();
};

void TestLimiter::passesWhatStaysUnder_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::newRow("48000") << 48000u;
    QTest::newRow("96000") << 96000u;
    QTest::newRow("32000") << 32000u;
}

// Full scale itself and everything under it: each sample unchanged, to the
// bit, and the look-ahead's millisecond later.
void TestLimiter::passesWhatStaysUnder()
{
    QFETCH(unsigned, rate);
    Limiter limiter(rate);
    QCOMPARE(limiter.lookahead(), rate / 1000);
    std::vector<float> in = sine(997, 0.9, rate, rate / 2);
    for (size_t k = 0; k < in.size(); k += 101)
        in[k] = k % 2 ? 1.0f : -1.0f;
    const std::vector<double> out = limit(limiter, in);
    for (size_t k = 0; k < in.size(); k++)
        if (out[k] != double(in[k]))
            QFAIL(qPrintable(QString("sample %1: %2 in, %3 out").arg(k).arg(in[k]).arg(out[k])));
    QCOMPARE(limiter.gain(), 1.0);
}

void TestLimiter::limitsSmoothly_data()
{
    QTest::addColumn<unsigned>("rate");
    // Added to a 0.6 sine from `at` for `length` frames: a sine of `over`.
    QTest::addColumn<double>("over");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("length");
    QTest::newRow("a lone sample at 2") << 48000u << 2.0 << 4000 << 1;
    QTest::newRow("a step's ringing, 13 % over") << 48000u << 1.13 << 4000 << 30;
    QTest::newRow("a tenth of a second at 1.5") << 48000u << 1.5 << 4000 << 4800;
    QTest::newRow("at 96000, 1.2") << 96000u << 1.2 << 8000 << 200;
    QTest::newRow("a sample over at the very start") << 48000u << 1.1 << 0 << 1;
}

// Nothing over full scale; the gain falls and rises smoothly, never in a
// step as a clip's; once the release is over, every sample is its own again.
void TestLimiter::limitsSmoothly()
{
    QFETCH(unsigned, rate);
    QFETCH(double, over);
    QFETCH(int, at);
    QFETCH(int, length);
    Limiter limiter(rate);
    std::vector<float> in = sine(441, 0.6, rate, size_t(rate));
    const std::vector<float> loud = sine(441, over, rate, size_t(rate));
    for (int k = at; k < at + length; k++) {
        // A lone sample is put at the sine's peak.
        const size_t j = length == 1 ? size_t(at) : size_t(k);
        in[j] = length == 1 ? float(over) : loud[j];
    }
    const std::vector<double> out = limit(limiter, in);

    double peak = 0, lowest = 1, largestStep = 0, lastGain = 1;
    size_t last = 0; // the last sample the gain was read at; 0: none yet
    for (size_t k = 0; k < in.size(); k++) {
        peak = std::max(peak, std::fabs(out[k]));
        if (std::fabs(in[k]) < 0.05)
            continue; // too small to read the gain from
        const double gain = out[k] / double(in[k]);
        lowest = std::min(lowest, gain);
        if (last > 0)
            largestStep = std::max(largestStep, std::fabs(gain - lastGain) / double(k + 1 - last));
        lastGain = gain;
        last = k + 1;
    }
    QVERIFY2(peak <= 1.0, qPrintable(QString::number(peak, 'g', 17)));
    QVERIFY2(peak > 0.999, qPrintable(QString::number(peak, 'g', 17)));
    // Per frame, at most the half cosine's steepest slope: pi / 2 of the fall
    // over the look-ahead. A clip steps by the whole fall at once.
    const double bound = 1.6 * (1 - lowest) / limiter.lookahead();
    QVERIFY2(largestStep < bound,
        qPrintable(QString("gain steps by %1 (lowest %2)").arg(largestStep).arg(lowest)));
    const size_t free = size_t(at + length)
        + size_t(std::ceil((1 - lowest) * Limiter::kReleaseMs * rate / 1000)) + 2;
    for (size_t k = free; k < in.size(); k++)
        if (out[k] != double(in[k]))
            QFAIL(qPrintable(QString("sample %1 after the release: %2 in, %3 out")
                                 .arg(k)
                                 .arg(in[k])
                                 .arg(out[k])));
}

QTEST_GUILESS_MAIN(TestLimiter)
#include "tst_limiter.moc"
