// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKPERIODWATCH_H
#define JACKPERIODWATCH_H

#include <string>

// The JACK server's period, as the stream's process callback is told it.
//
// RtAudio's JACK back end plays nothing once the server calls the stream with
// another period than it was opened at, and says so only through its error
// report, whose guard against reports from two threads at once can drop it.
// So the process callback the library gives libjack for the stream is called
// through the program's own, which compares the period it is called with.
// At another one it plays on: it calls the library at the period the stream
// was opened at, as often as the server's period needs, into buffers of its
// own (the program's jack_port_get_buffer hands them to the library on that
// thread alone), and copies the server's period out of them into the ports.
// The sound goes on without a gap; what is left over waits for the next
// period, a lead the playhead counts. The GUI thread hears of each change
// (streamPeriodBridged) and opens the stream again at the server's period
// once no note sounds. A period beyond the buffers, or a stream of more
// channels than they hold, is told as the library's failure is
// (streamPeriodSeen): the stream is opened again at once.
//
// The program's definitions of jack_set_process_callback, jack_port_register
// and jack_port_get_buffer stand in front of libjack's; outside a StreamOpen,
// and off the stream's process thread, they pass every call straight on.
class JackPeriodWatch {
public:
    // GUI thread, around the library's open of a JACK stream.
    class StreamOpen {
    public:
        StreamOpen();
        ~StreamOpen();
        StreamOpen(const StreamOpen&) = delete;
        StreamOpen& operator=(const StreamOpen&) = delete;

        // Once the open succeeded: the period the stream was opened at.
        void expect(unsigned int frames);
    };

    // The server's period while the stream plays on at one it was not
    // opened at (or has a remainder of such a period still to hand on);
    // 0 while the library's own period runs straight through.
    static unsigned int bridgedPeriod();
    // Device frames the newest buffer the library made waits behind what a
    // period starts with: what it adds to the device's latency. 0 unbridged.
    static long bridgeLead();
    // GUI thread, the stream open: the playback latency of `device`'s first
    // input port (the device whose client that is), in device frames, as the
    // library asks it at its open; -1 if the stream has no client or the
    // device no port.
    static long deviceLatency(const std::string& device);
};

#endif // JACKPERIODWATCH_H
