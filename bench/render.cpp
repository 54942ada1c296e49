// SPDX-License-Identifier: GPL-3.0-or-later
// A 10 s note written as a WAV file by the program's command line, side by
// side with sox making a 440 Hz sine with a fade in and out of the same
// length: both whole processes, timed in turns.
#include "rows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double msOf(const std::string& command)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    char dirTemplate[] = "/tmp/adsr-bench-render-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return 1;
    const std::string out = std::string(dir) + "/note.wav";
    // Attack 0.5 s, decay 0.5 s, held to 9.5 s, released over 0.5 s: 10 s.
    const std::string ours = std::string("\"") + ADSR_SYNTH_BIN + "\" --render " + out
        + " --note 69 --hold 9.5 --attack 500 --decay 500 --release 500 --format float";
    const std::string sox = "sox -n -r 44100 -c 1 -b 32 -e floating-point " + out
        + " synth 10 sine 440 fade t 0.5 10 0.5 vol 0.5";
    std::vector<double> oursMs, soxMs;
    for (int i = 0; i < 15; i++) {
        const double a = msOf(ours);
        if (a > 0)
            oursMs.push_back(a);
        const double b = msOf(sox + " 2>/dev/null");
        if (b > 0)
            soxMs.push_back(b);
    }
    std::remove(out.c_str());
    rmdir(dir);
    const Stats o = stats(oursMs);
    if (soxMs.empty()) {
        row("10 s note to a WAV file, adsr-synth --render", o, "ms", "faster than sox",
            "sox not found");
        return 0;
    }
    const Stats s = stats(soxMs);
    row("10 s note to a WAV file, adsr-synth --render", o, "ms", "faster than sox",
        fmt("sox sine and fade %.3g ms", s.median), fmt("%.2f x faster", s.median / o.median));
    return 0;
}
