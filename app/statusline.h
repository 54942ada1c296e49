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
// the stream's opens and closes and the MIDI input's changes.
class StatusLine : public QObject {
    Q_OBJECT

public:
    StatusLine(QMainWindow* window, const SessionStream& stream, const Playhead& playhead,
        const MidiInput& midi);

    QString text() const;
    void refresh();

private:
    QString outputText() const;
    QString midiText() const;

    const SessionStream& m_stream;
    const Playhead& m_playhead;
    const MidiInput& m_midi;
    QLabel* m_label;
};

#endif // STATUSLINE_H
