// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/envelopeview.h"

#include "app/markerstyle.h"
#include "app/previewredraw.h"
#include "plugin/plugincontrols.h"
#include "synth/notesettings.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

// The voices' markers, drawn by a transparent widget over the plot as the
// window's are: the plot keeps its curve in its buffers and only copies it
// back under a marker that moves.
class VoiceMarkers : public QWidget {
public:
    // The plot is the parent, so Qt deletes the markers with it. The envelope is kept by
    // reference, not copied: the caller's vector must outlive every paint, and paintEvent() reads
    // whatever it holds at that moment.
    VoiceMarkers(QCustomPlot* plot, const std::vector<double>& envelope)
        : QWidget(plot)
        , m_plot(plot)
        , m_envelope(envelope)
    {
        setObjectName("voiceMarkers");
        // Mouse events pass through to the plot beneath; the next attribute keeps Qt from filling
        // a background, which would hide the curve.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(plot->rect());
        // No layout holds the overlay, so it follows the plot's size by watching its resize
        // events.
        plot->installEventFilter(this);
        m_samples.reserve(VoicePool::kMaxVoices);
    }

    // The preview samples the sounding voices are at.
    void place(const std::vector<double>& samples)
    {
        // Voices that haven't moved cost no repaint. A new curve under unmoved samples needs an
        // update() of its own, which redraw() makes.
        if (samples == m_samples)
            return;
        m_samples = samples;
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_plot && event->type() == QEvent::Resize)
            setGeometry(m_plot->rect());
        // False lets the plot handle the event as well, its own resize included.
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        if (m_envelope.empty() || m_samples.empty())
            return;
        const QColor colour(MarkerStyle::kRgb);
        const QRect area = m_plot->axisRect()->rect();
        QPainter painter(this);
        // Wider than the axis rect by kDot on each side, so that a dot at the curve's edge isn't
        // cut off there.
        painter.setClipRect(area.adjusted(
            -MarkerStyle::kDot, -MarkerStyle::kDot, MarkerStyle::kDot, MarkerStyle::kDot));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1));
        painter.setBrush(colour);
        for (const double sample : m_samples) {
            // A sample may be fractional: the marker stands at its own x, but its height is read
            // at the nearest whole index. With 500 points, 499.6 rounds to 500 and is taken back
            // to 499.
            const long k = std::clamp(std::lround(sample), 0L, long(m_envelope.size()) - 1);
            const int x = int(std::lround(m_plot->xAxis->coordToPixel(sample)));
            const int y = int(std::lround(m_plot->yAxis->coordToPixel(m_envelope[size_t(k)])));
            painter.fillRect(QRect(x, area.top(), 1, area.height()), colour);
            // The line fills pixel column x, whose middle is x + 0.5; the half pixel centres the
            // dot on it.
            painter.drawEllipse(
                QPointF(x + 0.5, y + 0.5), MarkerStyle::kDotRadius, MarkerStyle::kDotRadius);
        }
    }

private:
    QCustomPlot* m_plot;
    const std::vector<double>& m_envelope;
    std::vector<double> m_samples;
};

namespace {

using namespace PluginPorts;

bool isTime(Port port)
{
    return port == Attack || port == Decay || port == Release;
}

} // namespace

EnvelopeView::EnvelopeView(
    std::function<void(std::uint32_t port, float value)> write, QWidget* parent)
    : QWidget(parent)
    , m_write(std::move(write))
    , m_plot(new QCustomPlot(this))
{
    m_plot->setObjectName("customPlot");
    m_plot->setMinimumSize(400, 220);
    // The markers refer to m_envelope, still empty here; they paint nothing until redraw() has
    // filled it.
    m_markers = new VoiceMarkers(m_plot, m_envelope);
    m_envelope.reserve(kPreviewFrames);
    // Slot p - Attack holds port p. Voices, Velocity and Channel get slots too, though no slider,
    // because settings() hands over the whole row.
    for (int p = Attack; p < int(Notify); p++)
        m_values[size_t(p - Attack)] = PluginControls::defaultOf(p);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_plot, 1);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    const std::pair<Port, const char*> controls[] = { { Attack, "Attack" }, { Decay, "Decay" },
        { Sustain, "Sustain" }, { Release, "Release" }, { Volume, "Volume" } };
    for (const auto& [port, name] : controls) {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QString(name).toLower());
        slider->setAccessibleName(name);
        // The range is set before connect(), so a value that setRange() moves isn't sent to the
        // host.
        if (isTime(port))
            slider->setRange(NoteSettings::kMinTimeMs / NoteSettings::kTimeStepMs,
                NoteSettings::kMaxTimeMs / NoteSettings::kTimeStepMs);
        else
            slider->setRange(0, NoteSettings::kLevelSteps);
        auto* value = new QLabel(this);
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance("1000 ms"));
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(name, this), row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(value, row, 2);
        m_controls.push_back({ port, slider, value });
        const Port p = port;
        // Turns slider steps into the port's unit: at 10 ms a step, 12 steps go out as 120. The
        // value is stored before showValue(), which reads it back through settings().
        connect(slider, &QSlider::valueChanged, this, [this, p](int steps) {
            const float v = isTime(p) ? float(steps * NoteSettings::kTimeStepMs)
                                      : float(NoteSettings::levelOf(steps));
            m_values[size_t(p - Attack)] = v;
            if (m_write)
                m_write(p, v);
            for (const Control& c : m_controls)
                if (c.port == p)
                    showValue(c);
            // The preview is made from the times and the sustain level alone, so a new volume
            // leaves the curve as it is.
            if (p != Volume)
                m_redraw->request();
        });
    }
    m_redraw = new PreviewRedraw([this] { redraw(); }, this);
    for (const Control& c : m_controls)
        showValue(c);
    redraw();
}

EnvelopeView::~EnvelopeView() = default;

// The way in from the host; nothing is written back. A port outside Attack to Channel is ignored,
// and one without a slider is stored but shows nothing.
void EnvelopeView::setControl(std::uint32_t port, float value)
{
    if (port < Attack || port >= Notify)
        return;
    m_values[port - Attack] = value;
    for (const Control& c : m_controls) {
        if (c.port != port)
            continue;
        showValue(c);
        if (port != Volume)
            m_redraw->request();
    }
}

void EnvelopeView::showValue(const Control& c)
{
    // As the plugin takes the host's value: to the window's step.
    const NoteSettings n = settings();
    int steps = 0;
    QString text;
    switch (c.port) {
    case Attack:
    case Decay:
    case Release: {
        // settings() has already rounded the time, so the division is exact: a host's 123 ms
        // arrives as 120, which puts the slider at 12 and the label at "120 ms".
        const int ms = c.port == Attack ? n.attackMs : c.port == Decay ? n.decayMs : n.releaseMs;
        steps = ms / NoteSettings::kTimeStepMs;
        text = QString("%1 ms").arg(ms);
        break;
    }
    default:
        steps = c.port == Sustain ? n.sustainSteps : n.volumeSteps;
        text = QString::number(NoteSettings::levelOf(steps));
        break;
    }
    // Unblocked, setValue() would run the slider's lambda and send the rounded value back to the
    // host as if the user had moved it.
    const QSignalBlocker quiet(c.slider);
    c.slider->setValue(steps);
    c.value->setText(text);
}

// Passes the stored floats through the same conversion the plugin uses, so the UI shows the
// rounded values that sound.
NoteSettings EnvelopeView::settings() const
{
    std::array<const float*, Notify - Attack> ports;
    for (size_t i = 0; i < ports.size(); i++)
        ports[i] = &m_values[i];
    return PluginControls::of(ports.data()).note;
}

void EnvelopeView::redraw()
{
    const NoteSettings n = settings();
    m_preview = EnvelopePreview::of(
        n.attackMs, n.decayMs, NoteSettings::levelOf(n.sustainSteps), n.releaseMs);
    m_envelope.clear();
    m_preview.fill(m_envelope);
    PreviewRedraw::drawInto(m_plot, m_envelope);
    placeMarkers();
    // place() skips the repaint when the samples are unchanged, but their heights may differ on
    // the new curve.
    m_markers->update();
}

// pairs must hold two floats for each voice taken. They are copied, so that redraw() can place the
// markers again when the curve changes.
void EnvelopeView::setPositions(const float* pairs, int voices)
{
    m_voices = std::clamp(voices, 0, VoicePool::kMaxVoices);
    std::copy(pairs, pairs + 2 * m_voices, m_positions.begin());
    placeMarkers();
}

void EnvelopeView::placeMarkers()
{
    std::vector<double> samples;
    if (!m_envelope.empty())
        for (int v = 0; v < m_voices; v++) {
            // A silent voice's -1 fails the test below and gets no marker.
            const float stage = m_positions[size_t(2 * v)];
            if (stage >= 0 && stage <= 3)
                samples.push_back(m_preview.sample(
                    int(stage), m_positions[size_t(2 * v + 1)], double(m_envelope.size() - 1)));
        }
    m_markers->place(samples);
}
