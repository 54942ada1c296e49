// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ALSABACKEND_H
#define ALSABACKEND_H

#include <RtAudio.h>

// RtAudio's own ALSA back end, with one fault of its stop mended.
//
// Its abort, which its own thread carries out when the callback asks for it
// (returns 2), marks the stream stopped before it takes the stream's lock and
// drops the device's queue. A start from the GUI thread that lands in between
// is undone: the device is dropped under a running stream, whose next write
// fails ("audio write error, File descriptor in bad state"), and the note
// that start was for is lost with the stream. Here a start waits until an
// abort under way is done, which takes the library's thread a moment.
class AlsaOutput : public RtAudio {
public:
    // `audio` was made for ALSA and has no stream open.
    static void install(RtAudio& audio);
};

#endif // ALSABACKEND_H
