// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STATUSLINE_H
#define STATUSLINE_H

#include <QObject>

class MidiInput;
class Playhead;
class QLabel;
class QMainWindow;
class SessionStream;

// The window's status bar says what plays and how: the back end, the device,
// the rate (and where the sound is resampled), the output latency the
// playhead allows for, and the MIDI input's back end and sources. It follows
// the stream's opens and closes and the MIDI input's changes. Where the bar
// is too narrow for the whole line, the output's part gives way (its end
// elided; the tip has it whole) and the MIDI input's state stays whole.
// The preset in use, once one is applied, comes first.
class StatusLine : public QObject {
    Q_OBJECT

public:
    StatusLine(QMainWindow* window, const SessionStream& stream, const Playhead& playhead,
        const MidiInput& midi);

    // The whole line, however much of it the bar shows.
    QString text() const;
    void refresh();
    // Empty: none.
    void setPreset(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString outputText() const;
    QString midiText() const;
    // The line with this much of the output's part.
    QString line(const QString& output) const;
    void fit();

    const SessionStream& m_stream;
    const Playhead& m_playhead;
    const MidiInput& m_midi;
    QLabel* m_label;
    QString m_output;
    QString m_midiState;
    QString m_preset;
};

#endif // STATUSLINE_H
