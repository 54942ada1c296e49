// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PULSEQUEUE_H
#define PULSEQUEUE_H

#include <QByteArray>

// What the stream asks a PulseAudio server (PulseAudio itself, or PipeWire's
// pulse service) to queue ahead of the speaker. RtAudio passes the server
// only a maximum of whole buffers, which the server then fills to the brim:
// three 512-frame buffers put a key release 33 ms behind the key, and two
// dropped out under load. libpulse takes a finer request from the
// environment (PULSE_LATENCY_MSEC, read while a stream connects), so the
// stream is opened with it set, and only then: child processes and other
// connections keep their own. A value the user set is left as it is.
class PulseQueue {
public:
    // Sets the request for as long as it lives.
    PulseQueue();
    ~PulseQueue();
    PulseQueue(const PulseQueue&) = delete;
    PulseQueue& operator=(const PulseQueue&) = delete;

    // Frames (at the renderer's rate) that the last stream opened under a
    // PulseQueue asked for: the user's PULSE_LATENCY_MSEC if set, else the
    // program's.
    static unsigned int frames();

private:
    bool m_set = false;
};

#endif // PULSEQUEUE_H
