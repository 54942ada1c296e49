// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PREVIEWREDRAW_H
#define PREVIEWREDRAW_H

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class QCustomPlot;

// A dragged slider or a spun wheel changes the envelope far faster than the
// screen can show it, and a redraw costs about a millisecond: redrawn at
// every value, 10 000 wheel steps kept every later input waiting for
// seconds. Here the first change is drawn at once and the changes that
// follow within a displayed frame are drawn once, at its end.
class PreviewRedraw : public QObject {
    Q_OBJECT

public:
    PreviewRedraw(std::function<void()> draw, QObject* parent);

    // The envelope changed: drawn now, or at the end of this frame.
    void request();
    // Drawn elsewhere, with everything up to now (a note start redraws).
    void drawn();
    // What is pending is drawn now.
    void flush();
    bool isPending() const { return m_pending; }

    // The envelope's samples as the plot's one graph, on the axes of the
    // two-second window.
    static void drawInto(QCustomPlot* plot, const std::vector<double>& envelope);

private:
    void frameEnded();

    std::function<void()> m_draw;
    QTimer m_frame;
    bool m_pending = false;
};

#endif // PREVIEWREDRAW_H
