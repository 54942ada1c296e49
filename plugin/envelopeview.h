// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ENVELOPEVIEW_H
#define ENVELOPEVIEW_H

#include "plugin/ports.h"
#include "synth/envelopepreview.h"
#include "synth/notesettings.h"
#include "synth/voicepool.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class PreviewRedraw;
class QCustomPlot;
class QLabel;
class QSlider;
class VoiceMarkers;

// The plugin's UI: the envelope its controls set, drawn as the window draws
// it, with a marker where each sounding voice is, and sliders for the
// envelope and the volume. It knows the plugin only through the values the
// host hands it and the values it hands the host back.
class EnvelopeView : public QWidget {
    Q_OBJECT

public:
    // write: hands a control's new value to the host, when a slider moves.
    explicit EnvelopeView(
        std::function<void(std::uint32_t port, float value)> write, QWidget* parent = nullptr);
    ~EnvelopeView() override;

    // A control port's value, as the plugin has it now.
    void setControl(std::uint32_t port, float value);
    // The plugin's voices: pairs of stage (-1 silent) and level.
    void setPositions(const float* pairs, int voices);

private:
    struct Control {
        PluginPorts::Port port;
        QSlider* slider;
        QLabel* value;
    };
    NoteSettings settings() const;
    void redraw();
    void showValue(const Control& c);
    void placeMarkers();

    std::function<void(std::uint32_t, float)> m_write;
    QCustomPlot* m_plot;
    VoiceMarkers* m_markers;
    PreviewRedraw* m_redraw;
    std::vector<Control> m_controls;
    // The control ports' values, from Attack on.
    std::array<float, PluginPorts::Notify - PluginPorts::Attack> m_values {};
    EnvelopePreview m_preview;
    std::vector<double> m_envelope;
    std::array<float, 2 * VoicePool::kMaxVoices> m_positions {};
    int m_voices = 0;
};

#endif // ENVELOPEVIEW_H
