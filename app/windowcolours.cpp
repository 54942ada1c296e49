// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowcolours.h"

#include "markerstyle.h"

#include <QPalette>

#include <cmath>

namespace {

// WCAG AA: texts, and the lines and edges that show a control or a value.
// The curve and the marker are lines a pixel wide: they get a text's.
constexpr double kTextContrast = 4.5;
constexpr double kGraphicContrast = 3.0;

// WCAG 2's relative luminance.
double luminance(const QColor& c)
{
    auto linear
        = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

QColor mixed(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
        a.greenF() + (b.greenF() - a.greenF()) * t, a.blueF() + (b.blueF() - a.blueF()) * t);
}

WindowColours lightColours()
{
    WindowColours c;
    // Ivory and ebony; a key that is down turns a muted blue, dark or light.
    c.light = { QColor(0xfb, 0xfb, 0xf6), QColor(0xa8, 0xbe, 0xd4), QColor(0x50, 0x50, 0x50),
        QColor(0x14, 0x14, 0x14), QColor(0x55, 0x55, 0x55) };
    c.dark = { QColor(0x22, 0x22, 0x22), QColor(0x4f, 0x6d, 0x8c), QColor(0x00, 0x00, 0x00),
        QColor(0xf4, 0xf4, 0xf4), QColor(0xb8, 0xb8, 0xb8) };
    // QCustomPlot's own.
    c.plotBackground = Qt::white;
    c.plotText = Qt::black;
    c.plotAxes = Qt::black;
    c.plotGrid = QColor(200, 200, 200);
    c.curve = Qt::blue;
    c.marker = QColor(MarkerStyle::kRgb);
    return c;
}

} // namespace

bool WindowColours::isDark(const QPalette& palette)
{
    return luminance(palette.color(QPalette::Window))
        < luminance(palette.color(QPalette::WindowText));
}

WindowColours WindowColours::of(const QPalette& palette)
{
    WindowColours c = lightColours();
    if (!isDark(palette))
        return c;
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    // The light keys stay ivory, which any dark window sets off; the dark
    // keys keep their ebony and get an edge the window sets off too.
    c.dark.border = withContrast(
        mixed(window, palette.color(QPalette::WindowText), 0.5), window, kGraphicContrast);
    c.dark.border = withContrast(c.dark.border, c.dark.fill, kGraphicContrast);
    c.plotBackground = base;
    c.plotText = withContrast(palette.color(QPalette::Text), base, kTextContrast);
    c.plotAxes = withContrast(mixed(base, c.plotText, 0.8), base, kGraphicContrast);
    c.plotGrid = mixed(base, c.plotText, 0.3);
    c.curve = withContrast(palette.color(QPalette::Highlight), base, kTextContrast);
    c.marker = withContrast(c.marker, base, kTextContrast);
    return c;
}

double WindowColours::contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor WindowColours::withContrast(const QColor& colour, const QColor& background, double ratio)
{
    const QColor towards = luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    QColor c = colour;
    for (int step = 1; step <= 20 && contrast(c, background) < ratio; step++)
        c = mixed(colour, towards, step / 20.0);
    return c;
}
