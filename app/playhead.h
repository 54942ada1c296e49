// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLAYHEAD_H
#define PLAYHEAD_H

#include <QPalette>
#include <QPixmap>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "app/windowcolours.h"
#include "synth/envelopepreview.h"
#include "synth/noteposition.h"
#include "synth/voicepositions.h"

#include <RtAudio.h>

#include <array>
#include <chrono>
#include <cstdint>

class QCustomPlot;
class QPainter;
class SessionStream;

// The sounding note's place on the preview: a vertical line and a dot on the
// curve, at the sample the speaker plays now. It follows what is heard, not
// what was rendered: the audio side's record of its buffers (NotePosition)
// says which buffer is at the speaker once the stream's output latency is
// taken off, and that buffer's stage and amplitude say where on the preview
// it is. Retriggers and slider moves, which restart the attack from the
// current amplitude, therefore show as they sound.
//
// With the voice pool every sounding voice has a marker of its own, placed
// the same way from the pool's record of each voice (VoicePositions).
//
// Drawn by a transparent widget over the plot: a frame repaints the strips
// the markers leave and the ones they enter, never the curve, which the plot
// has drawn into its buffers and only copies back into the strips. A marker
// that moves less than a pixel is not drawn again, and while every marker
// holds in the sustain (nothing moves them before the GUI thread changes
// something: a release, a slider, Stop) the frames pause until wake().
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
    // Something may move a held marker on (a key released): frames again.
    void wake();
    // The markers in this colour from now on.
    void setColour(const QColor& colour);
    QColor colour() const { return m_colour; }

    struct Reading {
        bool visible = false;
        double sample = 0; // x on the preview, in samples
    };
    // Where the marker belongs at `now`.
    Reading read(std::chrono::steady_clock::time_point now) const;
    // With the voice pool: where each voice's marker belongs at `now`, by
    // the pool's voice, from what the pool has published (shown while the
    // stream sounds).
    using Readings = std::array<Reading, VoicePositions::kVoices>;
    Readings readVoices(std::chrono::steady_clock::time_point now) const;
    // The output latency the marker allows for, in frames, of the stream as
    // it is open now (a note start may open it).
    long latencyFrames() const;
    // What is drawn.
    Reading shown() const { return m_shown; }
    const Readings& shownVoices() const { return m_voicesShown; }
    // A note is sounding or its marker still shows (the frames may pause).
    bool isFollowing() const { return m_following; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    using Buffer = NotePosition::Buffer;
    // The strip of the widget that the marker at `sample` covers.
    QRect strip(double sample) const;
    // The pixel the dot of the marker at `sample` is drawn at.
    QPoint dotPixel(double sample) const;
    // The marker whose dot is at `at` (dotPixel).
    void drawMarker(QPainter& painter, const QRect& area, const QPoint& at) const;
    void makeDot();
    // The strips to repaint in a frame; strips that overlap or lie close
    // become one rectangle, so a marker that moves less than its width
    // repaints one, and a chord's markers a few.
    struct Dirty {
        std::array<QRect, 2 * (1 + VoicePositions::kVoices)> strips;
        int count = 0;
        void add(const QRect& r) { strips[size_t(count++)] = r; }
        QRegion merged();
    };
    // Takes the reading as shown, adding the strips to repaint to `dirty`.
    void move(Reading& shown, const Reading& to, Dirty& dirty) const;
    // `holds` (if given) tells whether the markers stay where they are until
    // the GUI thread changes something.
    Reading readOne(std::chrono::steady_clock::time_point now, bool* holds) const;
    Readings readPool(std::chrono::steady_clock::time_point now, bool* holds) const;
    // The frame heard at `now` of the buffers b (newest first).
    double heardAt(const Buffer* b, int n, std::chrono::steady_clock::time_point now) const;
    // Where the note of the buffer at `heard` is.
    Reading placeAt(const Buffer* b, int n, double heard) const;
    // Whether every buffer from the one at `heard` to the newest is in the
    // sustain of one note, and the audio thread has made them since the last
    // change from the GUI thread.
    bool holdsAt(const Buffer* b, int n, double heard) const;
    // What places a stage and an amplitude on a preview.
    struct Shape {
        EnvelopePreview preview;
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
    Readings m_voicesShown {};
    bool m_following = false;
    // When the GUI thread last changed what the markers follow.
    std::int64_t m_wokenNs = 0;
    Shape m_shape;
    Shape m_before;
    std::int64_t m_changedNs = 0;
    QColor m_colour = WindowColours::of(QPalette()).marker;
    // The dot, drawn once at the screen's pixel ratio and in the colour.
    QPixmap m_dot;
    QColor m_dotColour;
    // The newest buffer's note when the present note started; until a buffer
    // of another note is made, the present one has not begun to play.
    unsigned m_noteBefore = 0;
    mutable bool m_waiting = false;
};

#endif // PLAYHEAD_H
