// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef AUDIOSTREAM_H
#define AUDIOSTREAM_H

#include <RtAudio.h>

#include <string>

// Settings of the one output stream.
struct RTA {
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

void errorCallback(RtAudioError::Type type, const std::string& errorText);

// Stream operations for the GUI thread. None of them lets an exception out:
// a library error is printed the way the library prints its own. With no
// open stream they do nothing.
bool openOutputStream(RtAudio& dac);
void startStreamSafely(RtAudio& dac);
void stopStreamSafely(RtAudio& dac);
void abortStreamSafely(RtAudio& dac);
void closeStreamSafely(RtAudio& dac);

#endif // AUDIOSTREAM_H
