// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PULSESINK_H
#define PULSESINK_H

#include <string>
#include <vector>

// What the PulseAudio server says about its sinks, asked with libpulse
// before RtAudio may ask. RtAudio 5.2's own probe copies the server's default
// sink and source names and every sink's and source's "device.description"
// into std::string without a null check, so a server without a sink (no
// default sink, no monitor source) crashes it in strlen. Its device records
// also merge sinks by description, so they cannot tell two such sinks apart.
struct PulseSinks {
    bool reachable = false; // a server answered within the timeout
    // RtAudio may probe: the server names a default sink and a default source,
    // and every sink and source has a description.
    bool probeSafe = false;
    unsigned int sinkCount = 0;
    std::string defaultSink; // name of the default sink, empty if none
    std::string defaultSinkDescription; // how RtAudio names its device
    unsigned int defaultSinkRate = 0;
};

// Connects the way RtAudio does (default server, autospawn as the client
// configuration allows) and gives up after timeoutMs.
PulseSinks probePulseSinks(int timeoutMs = 3000);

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
