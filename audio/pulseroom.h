// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PULSEROOM_H
#define PULSEROOM_H

// Room in the PulseAudio stream's queue, waited for before a buffer is made.
//
// RtAudio's PulseAudio back end calls the program for a buffer and then hands
// it to libpulse's blocking write, which waits until the server has room for
// all of it. A buffer made right after the last write returned waits there
// for up to a buffer's time before it even joins the queue: a key release,
// which the renderer takes at its next buffer, is heard that much later. So
// the stream's callback first waits, as that write would, until the server
// asks for a buffer's worth (or as much as the queue can ever ask for at
// once); the buffer is made just before it is taken, and the write that
// follows does not wait. The thread waits no longer than it did, only
// before the buffer rather than after.
//
// The stream and the libpulse main loop it runs on are caught while the
// library opens the stream: the program's pa_threaded_mainloop_new and
// pa_stream_connect_playback stand in front of libpulse's and, outside a
// StreamOpen and off the opening thread, pass every call straight on.
class PulseRoom {
public:
    // GUI thread, around the library's open of a PulseAudio stream, after
    // forget(): every open of any kind forgets the stream caught before.
    class StreamOpen {
    public:
        StreamOpen();
        ~StreamOpen();
        StreamOpen(const StreamOpen&) = delete;
        StreamOpen& operator=(const StreamOpen&) = delete;
    };
    // GUI thread, before any stream is opened or after one is closed.
    static void forget();

    // GUI thread, once the stream is open: frames a buffer is now made later
    // than right after the last write returned, as the server's queue stands
    // (0 without a PulseAudio stream). What the playhead's latency loses.
    static long laterFrames(unsigned int bufferFrames);

    // The stream's thread, before it makes `frames` frames. Returns at once
    // without a PulseAudio stream, or once the stream has failed.
    static void waitForBuffer(unsigned int frames);
};

#endif // PULSEROOM_H
