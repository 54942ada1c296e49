// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound.h"

#include <algorithm>
#include <cmath>

namespace harness {

namespace {

constexpr long kFitLength = 3000;

// Least squares of r = m * (a sin(k w) + b cos(k w)) over the given samples.
bool fitSine(const std::vector<float>& rec, long start, long k0, long k1,
    const std::vector<double>& env, double volume, double step, double& a, double& b,
    double& residual)
{
    double ss = 0, sc = 0, cc = 0, rs = 0, rc = 0, rr = 0;
    for (long k = k0; k < k1; k++) {
        const long j = start + k;
        if (j < 0 || j >= long(rec.size()) || k >= long(env.size()))
            return false;
        const double m = env[size_t(k)] * volume;
        const double s = m * std::sin(k * step), c = m * std::cos(k * step);
        const double r = rec[size_t(j)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        rs += r * s;
        rc += r * c;
        rr += r * r;
    }
    const double det = ss * cc - sc * sc;
    if (det <= 0)
        return false;
    a = (rs * cc - rc * sc) / det;
    b = (rc * ss - rs * sc) / det;
    residual = std::max(0.0, rr - (a * rs + b * rc)) / std::max(rr, 1e-30);
    return true;
}

} // namespace

NoteFit fitNote(const std::vector<float>& rec, long from, long to, const std::vector<double>& env,
    double volume, double step, long fitUntil)
{
    NoteFit best;
    from = std::max(from, 0L);
    for (long start = from; start <= to; start++) {
        // The first samples of a stream may go unplayed: fit from where the
        // recording has sound.
        long k0 = 0;
        while (k0 < 2048 && start + k0 < long(rec.size()) && rec[size_t(start + k0)] == 0.0f)
            k0++;
        double a, b, residual;
        if (!fitSine(rec, start, k0, k0 + kFitLength, env, volume, step, a, b, residual))
            continue;
        if (residual < best.residual) {
            best.start = start;
            best.firstHeard = start + k0;
            best.theta0 = std::atan2(b, a);
            best.amplitude = std::hypot(a, b);
            best.residual = residual;
        }
    }
    if (best.start >= 0) {
        // Refine the phase over the whole note, where the amplitude is large.
        const long k0 = best.firstHeard - best.start;
        const long k1
            = std::min<long>({ long(env.size()), long(rec.size()) - best.start, fitUntil });
        double a, b, residual;
        if (fitSine(rec, best.start, k0, k1, env, volume, step, a, b, residual)) {
            best.theta0 = std::atan2(b, a);
            best.amplitude = std::hypot(a, b);
        }
    }
    return best;
}

Comparison compareNote(const std::vector<float>& rec, const NoteFit& fit,
    const std::vector<double>& env, double volume, double step, long k0, long k1, double tolerance)
{
    Comparison c;
    for (long k = k0; k < k1 && k < long(env.size()); k++) {
        const long j = fit.start + k;
        if (j < 0 || j >= long(rec.size()))
            break;
        const float expected = float(std::sin(fit.theta0 + k * step) * (env[size_t(k)] * volume));
        const double err = std::fabs(double(rec[size_t(j)]) - double(expected));
        c.compared++;
        c.maxError = std::max(c.maxError, err);
        if (err > tolerance) {
            if (c.mismatches++ == 0)
                c.firstMismatch = k;
        }
    }
    return c;
}

long firstAbove(const std::vector<float>& rec, long from, double threshold)
{
    for (long j = std::max(from, 0L); j < long(rec.size()); j++)
        if (std::fabs(rec[size_t(j)]) > threshold)
            return j;
    return -1;
}

long lastAbove(const std::vector<float>& rec, double threshold)
{
    for (long j = long(rec.size()) - 1; j >= 0; j--)
        if (std::fabs(rec[size_t(j)]) > threshold)
            return j;
    return -1;
}

} // namespace harness
