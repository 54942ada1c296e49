// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKSHUTDOWN_H
#define JACKSHUTDOWN_H

#include <RtAudio.h>

// What the program does when its JACK server goes away.
//
// libjack (jackd 1.9) closes and deletes, at the next jack_client_open of the
// process after its server died, every client of the dead server that is
// still open. RtAudio closes its dead stream client from a thread it starts in
// the client's shutdown callback; whenever any client opened first (the MIDI
// input looking for its server, a look at the outputs, the next stream), that
// close was the client's second and crashed. The same clean-up takes the
// MIDI input's parked clients away under it.
//
// So the program takes the stream client's shutdown from the library: the
// shutdown callback the library registers inside an open made under a
// StreamOpen is the program's own, which only marks the server gone. The GUI
// thread closes the stream itself - at its next poll, or before any client of
// the process opens, whichever comes first - once the libjack threads that
// told of the shutdown have ended. Every other client's shutdown callback
// still runs once, at the latest just before such an open.
class JackShutdown {
public:
    // GUI thread, around the library's open of the stream on `dac`.
    class StreamOpen {
    public:
        explicit StreamOpen(RtAudio& dac);
        ~StreamOpen();
        StreamOpen(const StreamOpen&) = delete;
        StreamOpen& operator=(const StreamOpen&) = delete;
    };

    // GUI thread: closes the stream whose server went away, as the library
    // would have; true if it did.
    static bool closeIfGone();
    // GUI thread, before a close of the stream: waits (briefly) until the
    // libjack threads that told of its server's end have ended.
    static void settle();
};

#endif // JACKSHUTDOWN_H
