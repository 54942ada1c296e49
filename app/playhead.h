// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLAYHEAD_H
#define PLAYHEAD_H

#include <QTimer>
#include <QWidget>

#include "synth/noteposition.h"

#include <RtAudio.h>

#include <chrono>
#include <cstdint>

class QCustomPlot;
class SessionStream;

// The sounding note's place on the preview: a vertical line and a dot on the
// curve, at the sample the speaker plays now. It follows what is heard, not
// what was rendered: the audio side's record of its buffers (NotePosition)
// says which buffer is at the speaker once the stream's output latency is
// taken off, and that buffer's stage and amplitude say where on the preview
// it is. Retriggers and slider moves, which restart the attack from the
// current amplitude, therefore show as they sound.
//
// Drawn by a transparent widget over the plot: a frame repaints the strip
// the marker leaves and the one it enters, never the curve, which the plot
// has drawn into its buffers and only copies back into the strip.
class Playhead : public QWidget {
    Q_OBJECT

public:
    Playhead(QCustomPlot* plot, const SessionStream& stream, RtAudio& dac);

    // A note has started: follow it at display rate until it ends.
    void noteStarted();
    // The preview has been drawn again: buffers made from now on are placed
    // on the new one, those made before on the one they were made for.
    void previewChanged();
    // Redraws for the present moment (a frame of the timer, or at once after
    // Stop); the timer ends once the note has.
    void refresh();

    struct Reading {
        bool visible = false;
        double sample = 0; // x on the preview, in samples
    };
    // Where the marker belongs at `now`.
    Reading read(std::chrono::steady_clock::time_point now) const;
    // The output latency the marker allows for, in frames, of the stream as
    // it is open now (a note start may open it).
    long latencyFrames() const;
    // What is drawn.
    Reading shown() const { return m_shown; }
    bool isFollowing() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The strip of the widget that the marker at `sample` covers.
    QRect strip(double sample) const;
    // What places a stage and an amplitude on a preview.
    struct Shape {
        double attackInc = 0, decayInc = 0, releaseInc = 0, level = 0;
        int endA = 0, endD = 0, lengthR = 0;
        double last = 0;
        static Shape ofPreview();
        // The preview sample at which the renderer's stage and amplitude are.
        double sample(int stage, double amplitude) const;
    };
    const Shape& shapeFor(const NotePosition::Buffer& b) const;

    QCustomPlot* m_plot;
    const SessionStream& m_stream;
    RtAudio& m_dac;
    QTimer m_timer;
    Reading m_shown;
    Shape m_shape;
    Shape m_before;
    std::int64_t m_changedNs = 0;
    // The newest buffer's note when the present note started; until a buffer
    // of another note is made, the present one has not begun to play.
    unsigned m_noteBefore = 0;
    mutable bool m_waiting = false;
};

#endif // PLAYHEAD_H
