// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MARKERSTYLE_H
#define MARKERSTYLE_H

#include <QRgb>

// How a sounding note's marker looks on the envelope plot, in the window
// and in the plugin's UI: a vertical line over the axis rect and a dot on
// the curve.
namespace MarkerStyle {
constexpr QRgb kRgb = 0xffd62728;
// The dot's radius and more, in pixels: the strip a marker covers is
// 2 kDot + 1 wide.
constexpr int kDot = 5;
constexpr double kDotRadius = 3.5;
} // namespace MarkerStyle

#endif // MARKERSTYLE_H
