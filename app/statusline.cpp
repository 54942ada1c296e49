// SPDX-License-Identifier: GPL-3.0-or-later
#include "statusline.h"

#include "app/playhead.h"
#include "audio/sessionstream.h"
#include "controls/midiinput.h"
#include "synth/constants.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

// Shows the preset, the sound output and the MIDI state as one line in the window's status bar.
// refresh() asks the stream, playhead and MIDI input for their state and keeps it as text; it runs
// on their change signals and when the preset's name is set. fit() only lays out the kept text, so
// a resize or font change asks for nothing anew. When room is short, the output part is what gets
// shortened.
StatusLine::StatusLine(QMainWindow* window, const SessionStream& stream, const Playhead& playhead,
    const MidiInput& midi)
    : QObject(window)
    , m_stream(stream)
    , m_playhead(playhead)
    , m_midi(midi)
{
    m_label = new QLabel(window->statusBar());
    m_label->setObjectName(QStringLiteral("statusLine"));
    // However long the text, the window keeps its width: the line gives way.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    window->statusBar()->addWidget(m_label, 1);
    m_label->installEventFilter(this);
    connect(&stream, &SessionStream::outputChanged, this, &StatusLine::refresh);
    connect(&midi, &MidiInput::stateChanged, this, &StatusLine::refresh);
    refresh();
}

QString StatusLine::text() const
{
    return line(m_output);
}

void StatusLine::refresh()
{
    m_output = outputText();
    m_midiState = midiText();
    // Holds the output's text in full, for when fit() has to cut it on the label.
    m_label->setToolTip(text());
    // Room for the MIDI state and an elided output at the least.
    m_label->setMinimumWidth(
        m_label->fontMetrics().horizontalAdvance(line(QStringLiteral("\u2026")))
        + m_label->contentsMargins().left() + m_label->contentsMargins().right());
    // Comes last, as it works from the texts stored above.
    fit();
}

void StatusLine::setPreset(const QString& name)
{
    m_preset = name;
    refresh();
}

QString StatusLine::line(const QString& output) const
{
    if (m_preset.isEmpty())
        return tr("%1 · %2").arg(output, m_midiState);
    // However long a file's name, the line keeps room for the rest.
    constexpr int kPresetChars = 24;
    const QFontMetrics fm = m_label->fontMetrics();
    const QString preset
        = fm.elidedText(m_preset, Qt::ElideMiddle, kPresetChars * fm.averageCharWidth());
    // One arg() call for all three, so a '%1' in a preset's or device's name stays as it is.
    return tr("Preset %1 · %2 · %3").arg(preset, output, m_midiState);
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label
        && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fit();
    return QObject::eventFilter(watched, event);
}

void StatusLine::fit()
{
    const QFontMetrics fm = m_label->fontMetrics();
    const int room = m_label->contentsRect().width();
    QString shown = text();
    // Widths do not quite add up (kerning): the output is shortened until
    // the line fits.
    int width = fm.horizontalAdvance(m_output) - (fm.horizontalAdvance(shown) - room);
    // The first width is the output's own less the overrun: with an output of 300 pixels, a line
    // of 420 and room for 400, it is 280. Each pass then takes off one pixel more. At zero the
    // loop ends even if the line is still too wide, so a very narrow label cannot keep it running.
    while (fm.horizontalAdvance(shown) > room && width > 0) {
        shown = line(fm.elidedText(m_output, Qt::ElideRight, width));
        width--;
    }
    m_label->setText(shown);
}

QString StatusLine::outputText() const
{
    const OutputChoice* choice = m_stream.openChoice();
    if (!choice)
        return tr("No output (the next note looks for one)");
    QString backEnd;
    switch (choice->api) {
    case RtAudio::UNIX_JACK:
        backEnd = tr("JACK");
        break;
    case RtAudio::LINUX_PULSE:
        backEnd = tr("PulseAudio");
        break;
    case RtAudio::LINUX_ALSA:
        backEnd = tr("ALSA");
        break;
    default:
        backEnd = QString::fromStdString(RtAudio::getApiDisplayName(choice->api));
    }
    QString device = QString::fromStdString(choice->device);
    if (!choice->description.empty())
        device = tr("%1 (%2)").arg(QString::fromStdString(choice->description), device);
    QString rate = tr("%1 Hz").arg(choice->deviceRate);
    // The device's rate comes first and the synth's second, since the sound is made at kSampleRate
    // and converted for the device.
    if (choice->resample)
        rate = tr("%1 resampled from %2").arg(rate).arg(kSampleRate);
    // Frames are counted at the synth's rate, also when the device runs at another: a tenth of
    // kSampleRate frames reads as 100.0 ms.
    const double latencyMs = 1000.0 * double(m_playhead.latencyFrames()) / kSampleRate;
    return tr("%1: %2, %3, latency %4 ms")
        .arg(backEnd, device, rate, QString::number(latencyMs, 'f', 1));
}

QString StatusLine::midiText() const
{
    // The order of the tests decides what is said: off comes before lost, and sources are counted
    // only for a connection that is on and not lost.
    if (!m_midi.isOn())
        return tr("MIDI off");
    const QString backEnd = m_midi.api() == RtMidi::UNIX_JACK ? tr("JACK") : tr("ALSA");
    if (m_midi.isLost())
        return tr("MIDI: %1 lost, looked for again").arg(backEnd);
    const int n = m_midi.sourceCount();
    return n == 1 ? tr("MIDI: %1, 1 source").arg(backEnd)
                  : tr("MIDI: %1, %2 sources").arg(backEnd).arg(n);
}
