// SPDX-License-Identifier: GPL-3.0-or-later
// Counts dropouts in a recording of a steady sine, droptone's 441 Hz or
// the frequency given (raw float32, mono, 44100 Hz): a sample that the two before it do not predict
// (s[n] = 2cos(w) s[n-1] - s[n-2]) is a fault, and faults or runs of zeros less than 20 ms apart
// are one dropout. Prints each dropout and one summary line.
//   dropcount FILE [HZ]
// The first second of the tone (the stream's start) and its last second (the
// player's stop) are left out.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 2;
    std::vector<float> s;
    float chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, sizeof(float), 4096, f)) > 0)
        s.insert(s.end(), chunk, chunk + n);
    std::fclose(f);

    const size_t rate = 44100, merge = rate / 50;
    size_t begin = 0, end = s.size();
    while (begin < end && std::fabs(s[begin]) < 1e-3f)
        ++begin;
    while (end > begin && std::fabs(s[end - 1]) < 1e-3f)
        --end;
    const size_t from = begin + rate, to = end > begin + 2 * rate ? end - rate : from;
    const double hz = argc > 2 ? std::atof(argv[2]) : 441.0;
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / 44100.0);

    int dropouts = 0;
    size_t last = 0, start = 0, zeros = 0, longest = 0, worst = 0, total = 0;
    bool open = false;
    auto close = [&] {
        ++dropouts;
        std::printf("  dropout at %8.3f s: %6.1f ms of zeros\n",
            static_cast<double>(start - begin) / rate, longest * 1000.0 / rate);
        total += longest;
        worst = longest > worst ? longest : worst;
        open = false;
    };
    for (size_t i = from; i < to; ++i) {
        // The sine itself is exactly zero at one sample a period.
        zeros = s[i] == 0.0f ? zeros + 1 : 0;
        const bool fault = std::fabs(s[i] - c * s[i - 1] + s[i - 2]) > 1e-3;
        if (fault && (!open || i - last > merge)) {
            if (open)
                close();
            open = true;
            start = i;
            longest = 0;
        }
        if (fault || (open && zeros > 2))
            last = i;
        if (open && zeros > 2 && zeros > longest)
            longest = zeros;
        if (open && i - last > merge)
            close();
    }
    if (open)
        close();
    const double minutes = static_cast<double>(to - from) / rate / 60.0;
    std::printf("%s: %d dropouts in %.2f min = %.1f/min, %.1f ms of zeros, longest %.1f ms\n",
        argv[1], dropouts, minutes, minutes > 0 ? dropouts / minutes : 0.0, total * 1000.0 / rate,
        worst * 1000.0 / rate);
    return 0;
}
