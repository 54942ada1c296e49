// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef AUDIOSTREAM_H
#define AUDIOSTREAM_H

#include "synth/constants.h"

#include <RtAudio.h>

#include <string>

// Settings of the one output stream.
struct RTA {
    // What the renderer makes and the stream asks the library for.
    static constexpr unsigned int kSampleRate = ::kSampleRate;
    static constexpr unsigned int kBufferFrames = ::kBufferFrames;

    RTA();

    unsigned int channels;
    unsigned int bufferFrames; // the library writes back the frame count it chose
    unsigned int sampleRate;
    unsigned int device; // 0: the default output device
    unsigned int firstChannel;
};

extern RtAudio::StreamParameters oParams;
extern RtAudio::StreamOptions options;
extern RTA rta;

// Buffers the PulseAudio back end may queue ahead of the speaker. With 0 the
// back end passes no buffer attributes and libpulse queues about 250 ms, so a
// key release, the volume and Stop would be heard that much later; three
// 512-frame buffers keep that under 30 ms without underruns. Set before each
// open; the benchmarks change it to measure the alternatives.
extern unsigned int streamBuffers;

// Never throws: a throw would leave RtAudio's "first error" flag set for the
// life of the RtAudio object and every later report would be dropped. What
// the throw would have shown is printed instead.
void errorCallback(RtAudioError::Type type, const std::string& errorText);

// A failure that the library reported from one of its own threads (a dead
// server, a device gone): the stream wrapper then holds the library's thread
// back and the GUI thread closes the stream. Cleared by each open.
bool streamFailed();
// Counts the wrapper's calls, so that a run of underruns on consecutive
// buffers (a device that no longer plays) tells itself from a single xrun.
void countStreamCallback();

// Stream operations for the GUI thread. None of them lets an exception out:
// a library error is printed the way the library prints its own. With no
// open stream they do nothing.
// Opens the output stream with `callback` at `deviceRate`.
bool openOutputStream(
    RtAudio& dac, RtAudioCallback callback, void* userData, unsigned int deviceRate);
// The library's message for the last open that failed; empty if none did.
const std::string& streamOpenError();
void startStreamSafely(RtAudio& dac);
void stopStreamSafely(RtAudio& dac);
void abortStreamSafely(RtAudio& dac);
void closeStreamSafely(RtAudio& dac);
// The program's own back ends inside RtAudio: JACK's (jackbackend.h) and
// PulseAudio's (pulsebackend.h); ALSA's is the library's, its stop mended
// (alsabackend.h). The install replaces the back end of an RtAudio made for
// that API, with no stream open.
bool hasOwnBackEnd(RtAudio::Api api);
void installOwnBackEnd(RtAudio& dac);

// Where the program's back ends go: `api` replaces the back end of `audio`,
// which has no stream open. The member is RtAudio's, reached through this
// subclass in any RtAudio.
class BackEndSlot : public RtAudio {
public:
    static void replace(RtAudio& audio, RtApi* api);
};
// Whether the back end's own stop and abort may be called from the GUI
// thread while the stream plays: they take effect at once, the abort drops
// what the server holds, and neither undoes a later start (the program's
// PulseAudio back end; RtAudio's ALSA one does not).
bool stopsAtOnce(RtAudio& dac);

#endif // AUDIOSTREAM_H
