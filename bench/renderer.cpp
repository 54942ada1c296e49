// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one 512-frame call of the real renderer in each stage, side by
// side with a bare loop of 512 sines on a wrapped phase; and throughput
// against sox synthesising the same amount of audio; the resampler and its
// limiter for a JACK server at 48 kHz.
#include "app/mainwindow.h"
#include "audio/limiter.h"
#include "audio/resampler.h"
#include "rows.h"
#include "synth/voicepool.h"
#include "synth/voicestate.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr unsigned kFrames = 512;
constexpr double kBufferNs = 512.0 / 44100 * 1e9;
double buffer[kFrames];

// Voice states that keep the renderer in one stage for as long as we like.
void holdStage(int stage)
{
    st(freq, 440.0);
    st(sliderVolume, 0.5);
    st(isNoteOver, false);
    st(lvlS, 0.25);
    st(attackInc, 1e-15);
    st(decayInc, 1e-15);
    st(releaseInc, 1e-15);
    st(isKeyUp, stage == 3);
    st(adsrState, stage);
    st(envAmp, stage == 0 ? 0.0 : stage == 2 ? 0.25 : 0.9);
}

void BM_BareSine(benchmark::State& state)
{
    const double step = 440.0 * 0.00014247585730565955;
    double ph = state.range(0) ? 2.3e8 : 0.0; // 2.3e8: a day's phase, were it never wrapped
    for (auto _ : state) {
        for (unsigned i = 0; i < kFrames; i++) {
            buffer[i] = std::sin(ph) * 0.5;
            ph += step;
            if (state.range(0) == 0 && ph >= 6.283185307179586)
                ph -= 6.283185307179586;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareSine)->Arg(0)->Arg(1);

void BM_Renderer(benchmark::State& state)
{
    holdStage(int(state.range(0)));
    for (auto _ : state) {
        MainWindow::sineADSRCallback(buffer, nullptr, kFrames, 0.0, 0, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Renderer)->DenseRange(0, 3);

// The phase after an hour of playing: still wrapped, so no dearer.
void BM_RendererAfterHour(benchmark::State& state)
{
    static bool played = false;
    if (!played) {
        holdStage(2);
        for (long b = 0; b < 3600L * 44100 / kFrames; b++)
            MainWindow::sineADSRCallback(buffer, nullptr, kFrames, 0.0, 0, nullptr);
        played = true;
    }
    holdStage(2);
    for (auto _ : state) {
        MainWindow::sineADSRCallback(buffer, nullptr, kFrames, 0.0, 0, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RendererAfterHour);

// The voice pool with 1 and 16 notes held in their attack (an increment of
// 1e-15 keeps them there).
void BM_Pool(benchmark::State& state)
{
    static VoicePool pool;
    holdStage(0);
    pool.clear();
    pool.setVoices(int(state.range(0)));
    for (int v = 0; v < state.range(0); v++)
        pool.noteOn(VoicePool::Id(v + 1), 220.0 + 20 * v, 1.0);
    for (auto _ : state) {
        pool.render(buffer, kFrames, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Pool)->Arg(1)->Arg(16);

// A 512-frame period at 48 kHz from the resampler, the sustain rendered
// into it.
void BM_Resampler(benchmark::State& state)
{
    static Resampler resampler(kSampleRate, 48000);
    double out[kFrames];
    holdStage(2);
    auto render = [](void*, double* block, unsigned int frames) {
        MainWindow::sineADSRCallback(block, nullptr, frames, 0.0, 0, nullptr);
    };
    for (auto _ : state) {
        resampler.pull(out, kFrames, render, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Resampler);

// The limiter alone on 512 frames: a sine under full scale, which it passes,
// and one 20 % over, which keeps it at work on every sample.
void BM_Limiter(benchmark::State& state)
{
    Limiter limiter(48000);
    float in[kFrames];
    const double level = state.range(0) ? 1.2 : 0.9;
    for (unsigned i = 0; i < kFrames; i++)
        in[i] = float(level * std::sin(i * 0.0577));
    for (auto _ : state) {
        limiter.process(in, buffer, kFrames);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Limiter)->Arg(0)->Arg(1);

// A chord of 16 notes struck at once: the 16 note-ons and the buffer that
// takes them, which starts every one at its first frame.
int chordStartedInOneBuffer = -1;
void BM_Chord(benchmark::State& state)
{
    static VoicePool pool;
    holdStage(0);
    pool.setVoices(16);
    for (auto _ : state) {
        state.PauseTiming();
        pool.clear();
        pool.render(buffer, kFrames, 0);
        state.ResumeTiming();
        for (int v = 0; v < 16; v++)
            pool.noteOn(VoicePool::Id(v + 1), 220.0 + 20 * v, 1.0);
        pool.render(buffer, kFrames, 0);
        benchmark::ClobberMemory();
        state.PauseTiming();
        chordStartedInOneBuffer
            = std::min(chordStartedInOneBuffer < 0 ? 16 : chordStartedInOneBuffer, pool.sounding());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Chord);

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                ns[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    }
};

double secondsOf(const char* command)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// Fixed work for instruction counts under callgrind, which a shared
// machine's noise does not touch:
//   valgrind --tool=callgrind --toggle-collect='bareCalls*' --toggle-collect='rendererCalls*'
__attribute__((noinline)) void bareCalls(int calls)
{
    const double step = 440.0 * 0.00014247585730565955;
    double ph = 0.0;
    for (int c = 0; c < calls; c++) {
        for (unsigned i = 0; i < kFrames; i++) {
            buffer[i] = std::sin(ph) * 0.5;
            ph += step;
            if (ph >= 6.283185307179586)
                ph -= 6.283185307179586;
        }
        benchmark::ClobberMemory();
    }
}

__attribute__((noinline)) void rendererCalls(int stage, int calls)
{
    holdStage(stage);
    for (int c = 0; c < calls; c++)
        MainWindow::sineADSRCallback(buffer, nullptr, kFrames, 0.0, 0, nullptr);
}

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--instructions") {
        const std::string what = argv[2];
        if (what == "bare")
            bareCalls(200);
        else
            rendererCalls(std::atoi(what.c_str()), 200);
        return 0;
    }
    std::vector<char*> args(argv, argv + argc);
    // Repetitions interleaved across the benchmarks, so that a noisy moment
    // of a shared machine does not fall on one of them only.
    std::string reps = "--benchmark_repetitions=25";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.05";
    args.push_back(reps.data());
    args.push_back(interleave.data());
    args.push_back(minTime.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const Stats bare = stats(collector.ns["BM_BareSine/0"]);
    const char* names[] = { "attack", "decay", "sustain", "release" };
    for (int s = 0; s < 4; s++) {
        const Stats r = stats(collector.ns["BM_Renderer/" + std::to_string(s)]);
        row(std::string("renderer, 512 frames, ") + names[s],
            { r.median / 1e3, r.min / 1e3, r.max / 1e3 }, "us",
            "<= 1.2 x bare loop, < 0.2 % of 11.6 ms", fmt("bare loop %.3g us", bare.median / 1e3),
            fmt("%.2f x", r.median / bare.median)
                + fmt(", %.3f %% of buffer", 100 * r.median / kBufferNs));
    }
    const Stats hour = stats(collector.ns["BM_RendererAfterHour"]);
    const Stats sustain = stats(collector.ns["BM_Renderer/2"]);
    row("renderer after an hour of playing", { hour.median / 1e3, hour.min / 1e3, hour.max / 1e3 },
        "us", "no growth", fmt("fresh %.3g us", sustain.median / 1e3),
        fmt("%.2f x", hour.median / sustain.median));
    for (int voices : { 1, 16 }) {
        const Stats p = stats(collector.ns["BM_Pool/" + std::to_string(voices)]);
        row(fmt("voice pool, 512 frames, %.0f voices, per voice", voices),
            { p.median / 1e3 / voices, p.min / 1e3 / voices, p.max / 1e3 / voices }, "us",
            "<= 1.2 x bare loop", fmt("bare loop %.3g us", bare.median / 1e3),
            fmt("%.2f x", p.median / voices / bare.median)
                + fmt(", all %.3f %% of buffer", 100 * p.median / kBufferNs));
    }
    const Stats resampler = stats(collector.ns["BM_Resampler"]);
    row("resampler to 48 kHz, 512 frames, limiter included",
        { resampler.median / 1e3, resampler.min / 1e3, resampler.max / 1e3 }, "us", "",
        fmt("renderer %.3g us", sustain.median / 1e3),
        fmt("%.3f %% of a period", 100 * resampler.median / (512.0 / 48000 * 1e9)));
    for (int over : { 0, 1 }) {
        const Stats l = stats(collector.ns["BM_Limiter/" + std::to_string(over)]);
        row(std::string("limiter, 512 frames at 48 kHz, ")
                + (over ? "a sine 20 % over full scale" : "under full scale"),
            { l.median / 1e3, l.min / 1e3, l.max / 1e3 }, "us", "",
            fmt("resampler %.3g us", resampler.median / 1e3),
            fmt("%.2f x", l.median / resampler.median));
    }

    const Stats chord = stats(collector.ns["BM_Chord"]);
    const Stats steady = stats(collector.ns["BM_Pool/16"]);
    row("note-on of a 16-note chord struck at once: the note-ons and the buffer that starts them",
        { chord.median / 1e3, chord.min / 1e3, chord.max / 1e3 }, "us", "all 16 in one buffer",
        fmt("a buffer of 16 sounding voices %.3g us", steady.median / 1e3),
        fmt("%.0f of 16 sounding from the first buffer", chordStartedInOneBuffer));
    const Stats unwrapped = stats(collector.ns["BM_BareSine/1"]);
    row("bare loop, phase never wrapped (a day)",
        { unwrapped.median / 1e3, unwrapped.min / 1e3, unwrapped.max / 1e3 }, "us",
        "(what the wrap avoids)", fmt("wrapped %.3g us", bare.median / 1e3),
        fmt("%.2f x", unwrapped.median / bare.median));

    // Throughput against sox, for the same 60 s of audio.
    const long samples = 60L * 44100;
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; i++) {
        holdStage(2);
        const auto t0 = std::chrono::steady_clock::now();
        for (long done = 0; done < samples; done += kFrames)
            MainWindow::sineADSRCallback(buffer, nullptr, kFrames, 0.0, 0, nullptr);
        ours.push_back(samples
            / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 1e6);
        const double sox = secondsOf("sox -n -t f64 -r 44100 -c 1 /dev/null synth 60 sine 440");
        if (sox > 0)
            theirs.push_back(samples / sox / 1e6);
    }
    const Stats o = stats(ours);
    if (theirs.empty()) {
        row("renderer throughput", o, "Msamples/s", "", "sox not found", "");
    } else {
        const Stats t = stats(theirs);
        row("renderer throughput", o, "Msamples/s", "", fmt("sox %.3g Msamples/s", t.median),
            fmt("%.2f x", o.median / t.median));
    }
    return 0;
}
