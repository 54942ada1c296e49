// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ROWS_H
#define ROWS_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// One line per figure, which bench/run.sh gathers into one table:
// ROW|figure|median|min|max|unit|goal|peer|ratio
struct Stats {
    double median = 0, min = 0, max = 0;
    bool none = false; // nothing was measured: the row says so
};

// Takes its own copy, so the sort leaves the caller's samples in their order.
inline Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty()) {
        s.none = true;
        return s;
    }
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the middle two, not their mean: of 4 samples, index
    // 2, the third smallest.
    s.median = v[v.size() / 2];
    s.min = v.front();
    s.max = v.back();
    return s;
}

inline void row(const std::string& figure, const Stats& s, const std::string& unit,
    const std::string& goal, const std::string& peer = "", const std::string& ratio = "")
{
    // Keeps all nine fields, the unit empty, so the columns still line up.
    if (s.none)
        std::printf("ROW|%s|none|-|-||%s|%s|%s\n", figure.c_str(), goal.c_str(), peer.c_str(),
            ratio.c_str());
    else
        std::printf("ROW|%s|%.4g|%.4g|%.4g|%s|%s|%s|%s\n", figure.c_str(), s.median, s.min, s.max,
            unit.c_str(), goal.c_str(), peer.c_str(), ratio.c_str());
    std::fflush(stdout);
}

// The format needs exactly one floating-point conversion, so counts go through %.0f; text past 63
// characters is cut.
inline std::string fmt(const char* f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

#endif // ROWS_H
