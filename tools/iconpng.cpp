// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the application icon as PNG at one size. The drawing is the one in
// data/adsr-synth.svg, on its 64 x 64 grid.
//   adsr-iconpng SIZE OUTPUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdlib>

// Paints the icon's shapes back to front on a transparent image and saves it, returning 2 for a
// wrong argument count, 1 when saving fails and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Qt reads this while the application object is constructed, so it must be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int size = std::atoi(argv[1]);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale too: at size 128 the factor is 2, and the 4-unit line comes out 8 pixels
    // wide.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#2b3a55"));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(QPen(QColor("#7f8fa9"), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 52), QPointF(56, 52));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({ { 8, 52 }, { 22, 12 }, { 32, 30 }, { 46, 30 }, { 56, 52 } }));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f2b134"));
    // Drawn last, so the dots cover the line's corners.
    for (const QPointF& c : { QPointF(22, 12), QPointF(32, 30), QPointF(46, 30) })
        p.drawEllipse(c, 3.5, 3.5);
    p.end();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
