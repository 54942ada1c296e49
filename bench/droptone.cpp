// SPDX-License-Identifier: GPL-3.0-or-later
// A steady 441 Hz sine (100 samples a period at 44100 Hz) through RtAudio's
// PulseAudio back end, opened with the program's stream settings, for
// bench/dropouts.sh. The knobs are the ones the program controls without
// changing the library:
//   --buffers N     options.numberOfBuffers (program: 3)
//   --flags F       options.flags (program: 13; 5 clears real-time scheduling)
//   --frames N      buffer frames (program: 512)
//   --renew MS      close and reopen the stream every MS ms, as a stream per note does
//   --loop-rr P     put libpulse's mainloop thread ("threaded-ml") at SCHED_RR P
//   --seconds S     how long to play (60)
#include <RtAudio.h>

#include <dirent.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

unsigned long long frame = 0; // runs on across reopened streams
std::atomic<bool> started { false };

int sine(void* out, void*, unsigned int nFrames, double, RtAudioStreamStatus, void*)
{
    double* b = static_cast<double*>(out);
    for (unsigned int i = 0; i < nFrames; ++i, ++frame)
        b[i] = 0.5 * std::sin(2.0 * M_PI * static_cast<double>(frame % 100) / 100.0);
    started.store(true, std::memory_order_relaxed);
    return 0;
}

// libpulse's simple API waits on a mainloop thread that pa_simple_new
// starts from the opening thread, so it inherits that thread's (normal)
// scheduling whatever the library does for its own audio thread.
void raiseMainloopThread(int priority)
{
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "threaded-ml")
            continue;
        sched_param p {};
        p.sched_priority = priority;
        if (sched_setscheduler(std::atoi(e->d_name), SCHED_RR, &p) != 0)
            std::perror("sched_setscheduler(threaded-ml)");
    }
    closedir(d);
}

} // namespace

int main(int argc, char** argv)
{
    unsigned int buffers = 3, flags = 13, frames = 512, seconds = 60, renewMs = 0;
    int loopPriority = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (key == "--buffers")
            buffers = value;
        else if (key == "--flags")
            flags = value;
        else if (key == "--frames")
            frames = value;
        else if (key == "--seconds")
            seconds = value;
        else if (key == "--renew")
            renewMs = value;
        else if (key == "--loop-rr")
            loopPriority = static_cast<int>(value);
    }
    RtAudio dac(RtAudio::LINUX_PULSE);
    RtAudio::StreamParameters out;
    out.nChannels = 1;
    RtAudio::StreamOptions options;
    options.flags = flags;
    options.numberOfBuffers = buffers;
    auto open = [&] {
        out.deviceId = dac.getDefaultOutputDevice();
        dac.openStream(&out, nullptr, RTAUDIO_FLOAT64, 44100, &frames, sine, nullptr, &options);
        dac.startStream();
        if (loopPriority > 0)
            raiseMainloopThread(loopPriority);
    };
    try {
        open();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (renewMs == 0) {
                std::this_thread::sleep_until(end);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(renewMs));
            dac.abortStream();
            dac.closeStream();
            open();
        }
        dac.abortStream();
        dac.closeStream();
    } catch (RtAudioError& e) {
        e.printMessage();
        return 1;
    }
    return started ? 0 : 1;
}
