// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PULSESINK_H
#define PULSESINK_H

#include <string>
#include <vector>

// The PulseAudio server's sinks, asked on a short connection of their own on
// the calling thread (the GUI thread, never the audio thread).

// One sink as the server lists it.
struct PulseSink {
    std::string name;
    std::string description; // its "device.description", else its name
    unsigned int channels = 0;
    unsigned int rate = 0;
    bool isDefault = false;
};

// Every sink of the server, the default sink first and the others in the
// server's order; empty when no server answers within timeoutMs.
std::vector<PulseSink> listPulseSinks(int timeoutMs = 3000);

// A sink that nothing played on may have rendered its silence far ahead (a
// null sink up to two seconds) and, unable to take that back, mixes a new
// stream only once it has run out: a first note pressed within that time is
// heard that much late, as is every other stream opened then. Such a sink,
// still far ahead once this process's stream is on it, is suspended and
// resumed at once, which drops what it had rendered; it then runs at the
// latency its streams ask for. A sink that keeps up (50 ms ahead at most),
// one suspended by someone, and PipeWire's (which takes new streams at once)
// are left alone. True when the sink was restarted.
bool restartIdleSink(const std::string& streamName, int timeoutMs = 3000);

#endif // PULSESINK_H
