// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONSTANTS_H
#define CONSTANTS_H

// The numbers the whole program shares, each spelled once.

// The renderer's rate: every synthesis constant assumes it.
constexpr unsigned int kSampleRate = 44100;
constexpr double kTwoPi = 6.283185307179586;
// Samples per millisecond at a rate. The envelope's products are formed from
// the integer millisecond count and this double, as the preview's marks are.
constexpr double samplesPerMsAt(double rate)
{
    return rate / 1000.0;
}
constexpr double kSamplesPerMs = samplesPerMsAt(kSampleRate);
static_assert(kSamplesPerMs == 44.1, "44.1 samples per millisecond, to the bit");
// Phase step per hertz at a rate: 2 pi / rate.
constexpr double phasePerHzAt(double rate)
{
    return kTwoPi / rate;
}
constexpr double kPhasePerHz = 0.00014247585730565955;
static_assert(kPhasePerHz == phasePerHzAt(kSampleRate), "2 pi / 44100, to the bit");

// The loudest sample the program hands on where it keeps a sum within full
// scale: a hair under 1, so that no rounding brings it back over.
constexpr double kFullScaleCeiling = 0.99999;

// Frames per buffer the stream asks for.
constexpr unsigned int kBufferFrames = 512;
// Buffers the stream queues on ALSA (its periods); on PulseAudio the
// library's bound on the queue, which kPulseQueueFrames narrows.
constexpr unsigned int kQueueBuffers = 3;
// What the stream asks a PulseAudio server to queue ahead of the speaker:
// two and a half buffers (29 ms).
constexpr unsigned int kPulseQueueFrames = kBufferFrames * 5 / 2;

// The preview: two seconds of the envelope.
constexpr int kPreviewFrames = 2 * int(kSampleRate);

// The start-note box's items are the octaves from 24 up: item i starts the
// keyboard at 24 + 12 i.
constexpr int kLowestStartNote = 24;
constexpr int kOctave = 12;
constexpr int kStartNoteCount = 7; // 24 to 96
constexpr int startNoteOfIndex(int index)
{
    return kLowestStartNote + kOctave * index;
}
// The item that starts at note; -1 when no item does.
constexpr int startNoteIndex(int note)
{
    const int offset = note - kLowestStartNote;
    if (offset < 0 || offset % kOctave != 0 || offset / kOctave >= kStartNoteCount)
        return -1;
    return offset / kOctave;
}
// The keyboard's keys: low C and the 12 semitones above it.
constexpr int kKeyCount = 13;

#endif // CONSTANTS_H
