// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhead.h"
#include "markerstyle.h"
#include "synth/constants.h"

#include "audio/audiostream.h"
#include "audio/sessionstream.h"
#include "synth/envelopepreview.h"
#include "synth/noteposition.h"
#include "synth/voicestate.h"

#include <QPaintEvent>
#include <QPainter>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kRate = kSampleRate;
constexpr int kFrameMs = 16;
// Buffers looked at per frame: the latency is three of 512 frames, so the
// one at the speaker is always among them.
constexpr int kWindow = 16;
// The marker: a line over the axis rect, a dot on the curve.
constexpr int kDot = MarkerStyle::kDot;
// Strips this many pixels apart or less are repainted as one rectangle.
constexpr int kJoinGap = 4 * (2 * kDot + 1);
// The buffers of about the last tenth of a second anchor the clock.
constexpr std::int64_t kAnchorNs = 100'000'000;

std::int64_t nanoseconds(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

Playhead::Playhead(QCustomPlot* plot, const SessionStream& stream, RtAudio& dac)
    : QWidget(plot)
    , m_plot(plot)
    , m_stream(stream)
    , m_dac(dac)
    , m_timer(this)
{
    // Paints nothing but the marker and takes no mouse events: the plot
    // shows through and keeps its own.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A note the JACK stream's MIDI started: its first buffers are made.
    connect(&stream, &SessionStream::audioNoteStarted, this, [this] {
        m_following = true;
        wake();
    });
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(plot->rect());
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, &Playhead::refresh);
    // A stream that closes or opens again may end the note under a held marker.
    connect(&stream, &SessionStream::outputChanged, this, &Playhead::wake);
}

void Playhead::setColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

void Playhead::noteStarted()
{
    // Called before the stream takes the new note: until its first buffer
    // is made, the newest buffers are the old note's (or silence), and the
    // marker waits at 0.
    NotePosition::Buffer newest;
    m_noteBefore = notePosition.latest(&newest, 1) == 1 ? newest.note : 0;
    m_waiting = true;
    m_following = true;
    wake();
}

void Playhead::wake()
{
    m_wokenNs = nanoseconds(std::chrono::steady_clock::now());
    if (m_following && !m_timer.isActive())
        m_timer.start();
}

void Playhead::refresh()
{
    const auto now = std::chrono::steady_clock::now();
    const bool pool = VoicePool::playing() != nullptr;
    bool holds = true;
    const Reading one = pool ? Reading {} : readOne(now, &holds);
    const Readings voices = pool && m_stream.isSounding() ? readPool(now, &holds) : Readings {};
    const bool any = one.visible
        || std::any_of(voices.begin(), voices.end(), [](const Reading& r) { return r.visible; });
    m_following = any || m_stream.isSounding();
    // With nothing shown the frames go on until the stream has ended.
    if (!m_following || (holds && any))
        m_timer.stop();
    Dirty dirty;
    move(m_shown, one, dirty);
    for (size_t v = 0; v < voices.size(); v++)
        move(m_voicesShown[v], voices[v], dirty);
    if (dirty.count == 0)
        return;
    if (geometry() != m_plot->rect())
        setGeometry(m_plot->rect());
    update(dirty.merged());
}

QRegion Playhead::Dirty::merged()
{
    // Every strip spans the same rows: merging is a matter of columns. Strips
    // a few widths apart are joined too: a ragged region costs the repaint
    // more than the columns between them (16 markers 40 ms apart: a third
    // less CPU as one rectangle).
    std::sort(strips.begin(), strips.begin() + count,
        [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    QRegion region;
    QRect run = strips[0];
    for (int i = 1; i < count; i++) {
        if (strips[size_t(i)].left() <= run.right() + 1 + kJoinGap) {
            run = run.united(strips[size_t(i)]);
        } else {
            region += run;
            run = strips[size_t(i)];
        }
    }
    return region + run;
}

void Playhead::move(Reading& shown, const Reading& to, Dirty& dirty) const
{
    if (to.visible == shown.visible
        && (!to.visible || to.sample == shown.sample
            || (strip(to.sample) == strip(shown.sample)
                && dotPixel(to.sample) == dotPixel(shown.sample))))
        return;
    if (shown.visible)
        dirty.add(strip(shown.sample));
    if (to.visible)
        dirty.add(strip(to.sample));
    shown = to;
}

QRect Playhead::strip(double sample) const
{
    const QRect area = m_plot->axisRect()->rect();
    const int x = int(std::lround(m_plot->xAxis->coordToPixel(sample)));
    return QRect(x - kDot, area.top() - kDot, 2 * kDot + 1, area.height() + 2 * kDot + 1);
}

QPoint Playhead::dotPixel(double sample) const
{
    if (venv.empty())
        return {};
    const long k = std::clamp(std::lround(sample), 0L, long(venv.size()) - 1);
    return QPoint(int(std::lround(m_plot->xAxis->coordToPixel(sample))),
        int(std::lround(m_plot->yAxis->coordToPixel(venv[size_t(k)]))));
}

void Playhead::drawMarker(QPainter& painter, const QRect& area, const QPoint& at) const
{
    // A copied pixmap and a filled column: an antialiased ellipse per marker
    // was most of a frame's paint.
    painter.fillRect(QRect(at.x(), area.top(), 1, area.height()), m_colour);
    painter.drawPixmap(at.x() - kDot + 1, at.y() - kDot + 1, m_dot);
}

void Playhead::makeDot()
{
    const qreal ratio = devicePixelRatioF();
    if (!m_dot.isNull() && m_dot.devicePixelRatioF() == ratio && m_dotColour == m_colour)
        return;
    m_dotColour = m_colour;
    // Centred on the middle of the pixel the line runs through.
    const int side = 2 * kDot - 1;
    m_dot = QPixmap(QSize(side, side) * ratio);
    m_dot.setDevicePixelRatio(ratio);
    m_dot.fill(Qt::transparent);
    QPainter p(&m_dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_colour, 1));
    p.setBrush(m_colour);
    p.drawEllipse(
        QPointF(side / 2.0, side / 2.0), MarkerStyle::kDotRadius, MarkerStyle::kDotRadius);
}

void Playhead::paintEvent(QPaintEvent* event)
{
    if (venv.empty())
        return;
    const QRect area = m_plot->axisRect()->rect();
    makeDot();
    QPainter painter(this);
    painter.setClipRect(area.adjusted(-kDot, -kDot, kDot, kDot));
    if (m_shown.visible)
        drawMarker(painter, area, dotPixel(m_shown.sample));
    // A chord's voices share their places: each place is drawn once.
    std::array<QPoint, VoicePositions::kVoices> drawn;
    size_t count = 0;
    for (const Reading& r : m_voicesShown) {
        if (!r.visible || !event->region().intersects(strip(r.sample)))
            continue;
        const QPoint at = dotPixel(r.sample);
        if (std::find(drawn.begin(), drawn.begin() + long(count), at)
            != drawn.begin() + long(count))
            continue;
        drawn[count++] = at;
        drawMarker(painter, area, at);
    }
}

long Playhead::latencyFrames() const
{
    return std::lround(m_stream.latencyFrames());
}

void Playhead::previewChanged()
{
    m_before = m_shape;
    m_shape = Shape::ofPreview();
    m_changedNs = nanoseconds(std::chrono::steady_clock::now());
    // A slider may have restarted the attack, or moved the sustain's dot.
    wake();
}

const Playhead::Shape& Playhead::shapeFor(const NotePosition::Buffer& b) const
{
    return b.madeNs < m_changedNs || b.restartPending ? m_before : m_shape;
}

Playhead::Shape Playhead::Shape::ofPreview()
{
    Shape s;
    s.preview.attackInc = ld(::attackInc);
    s.preview.decayInc = ld(::decayInc);
    s.preview.releaseInc = ld(::releaseInc);
    s.preview.level = ld(lvlS);
    s.preview.endA = sampEndA;
    s.preview.endD = sampEndD;
    s.preview.lengthR = sampLenR;
    s.last = venv.empty() ? 0.0 : double(venv.size() - 1);
    return s;
}

double Playhead::Shape::sample(int stage, double amplitude) const
{
    return preview.sample(stage, amplitude, last);
}

Playhead::Reading Playhead::read(std::chrono::steady_clock::time_point now) const
{
    return readOne(now, nullptr);
}

Playhead::Readings Playhead::readVoices(std::chrono::steady_clock::time_point now) const
{
    return readPool(now, nullptr);
}

Playhead::Reading Playhead::readOne(std::chrono::steady_clock::time_point now, bool* holds) const
{
    NotePosition::Buffer b[kWindow];
    const int n = notePosition.latest(b, kWindow);
    if (holds)
        *holds = false;
    if (!m_stream.isSounding())
        return {};
    if (n == 0)
        return { true, 0.0 };
    const NotePosition::Buffer& newest = b[0];
    if (m_waiting) {
        if (newest.note == m_noteBefore)
            return { true, 0.0 };
        m_waiting = false;
    }
    const double heard = heardAt(b, n, now);
    if (heard < newest.noteStart)
        return { true, 0.0 };
    if (holds)
        *holds = holdsAt(b, n, heard);
    return placeAt(b, n, heard);
}

Playhead::Readings Playhead::readPool(std::chrono::steady_clock::time_point now, bool* holds) const
{
    Readings out {};
    bool all = true;
    for (int v = 0; v < VoicePositions::kVoices; v++) {
        NotePosition::Buffer b[kWindow];
        const int n = voicePositions.latest(v, b, kWindow);
        if (n == 0)
            continue;
        const NotePosition::Buffer& newest = b[0];
        const double heard = heardAt(b, n, now);
        Reading& r = out[size_t(v)];
        if (heard < newest.noteStart) {
            // The voice's new note is not heard yet; the note the voice was
            // taken from may still be.
            int i = 0;
            while (i + 1 < n && b[i].start > heard)
                i++;
            if (b[i].note != newest.note && b[i].start <= heard)
                r = placeAt(b + i, n - i, heard);
            if (!r.visible)
                r = { true, 0.0 };
            all = false;
            continue;
        }
        r = placeAt(b, n, heard);
        // A voice silent all through holds as well as one in its sustain.
        const bool silent
            = !r.visible && n >= 2 && newest.over && b[1].over && b[1].madeNs > m_wokenNs;
        all = all && (silent || holdsAt(b, n, heard));
    }
    if (holds)
        *holds = all;
    return out;
}

double Playhead::heardAt(
    const NotePosition::Buffer* b, int n, std::chrono::steady_clock::time_point now) const
{
    // A buffer's first frame is heard the latency after the buffer was made.
    // A buffer made late (the audio thread woken late) lies behind that
    // line, never ahead of it: the recent buffer furthest ahead anchors it.
    const NotePosition::Buffer& newest = b[0];
    double ahead = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n && newest.madeNs - b[i].madeNs <= kAnchorNs; i++)
        ahead = std::max(ahead, b[i].start - kRate * double(newest.madeNs - b[i].madeNs) * 1e-9);
    const double since = std::max(0.0, double(nanoseconds(now) - newest.madeNs) * 1e-9);
    // Nothing is heard that has not been handed on.
    return std::min(ahead + kRate * since - double(latencyFrames()), double(newest.end() - 1));
}

bool Playhead::holdsAt(const NotePosition::Buffer* b, int n, double heard) const
{
    // The newest but one was begun after the change: the audio thread has
    // taken it.
    if (n < 2 || b[1].madeNs <= m_wokenNs)
        return false;
    for (int i = 0; i < n; i++) {
        const NotePosition::Buffer& e = b[i];
        if (e.note != b[0].note || e.stage != 2 || e.over || e.restartPending)
            return false;
        // The one at the speaker and the one before it: the marker is at the
        // sustain.
        if (e.start <= heard)
            return i + 1 < n && b[i + 1].note == e.note && b[i + 1].stage == 2
                && b[i + 1].start >= e.noteStart;
    }
    return false;
}

Playhead::Reading Playhead::placeAt(const NotePosition::Buffer* b, int n, double heard) const
{
    int i = 0;
    while (i + 1 < n && b[i].start > heard)
        i++;
    const NotePosition::Buffer& e = b[i];
    const NotePosition::Buffer* prev
        = i + 1 < n && b[i + 1].note == e.note && b[i + 1].start >= e.noteStart ? &b[i + 1]
                                                                                : nullptr;
    const double xe = shapeFor(e).sample(e.stage, e.amplitude);
    const double toLast = double(e.end() - 1) - heard; // frames from here to e's last
    if (e.over) {
        // The release ended inside this buffer, the rest of it is silence.
        if (!prev || prev->over)
            return {};
        const double x
            = shapeFor(*prev).sample(prev->stage, prev->amplitude) + (heard - (prev->end() - 1));
        const double end = shapeFor(e).sample(3, 0.0);
        return x < end ? Reading { true, x } : Reading {};
    }
    if (!prev)
        return { true, std::max(0.0, xe - toLast) };
    const double xp = shapeFor(*prev).sample(prev->stage, prev->amplitude);
    // The renderer takes a key release at the first frame of a buffer in the
    // sustain; the release then jumps to the far side of the plateau.
    if (e.stage == 3 && prev->stage != 3)
        return { true, std::max(0.0, xe - toLast) };
    // Onwards through the stages: on from the last buffer, up to this one's
    // end (a stage may have ended inside it: the sustain holds).
    if (e.stage > prev->stage || (e.stage == prev->stage && xe >= xp))
        return { true, std::min(xe, xp + (heard - double(prev->end() - 1))) };
    // Backwards: a slider move restarted the attack at this buffer's start.
    return { true, std::max(0.0, xe - toLast) };
}
