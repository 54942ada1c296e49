// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef OUTPUTCHOICE_H
#define OUTPUTCHOICE_H

#include <RtAudio.h>
#include <jack/types.h>

#include <optional>
#include <string>
#include <vector>

// A back end that can play, and how to open the stream on it.
struct OutputChoice {
    RtAudio::Api api; // RtAudio::UNIX_JACK, LINUX_PULSE or LINUX_ALSA
    unsigned int deviceRate; // the rate the stream opens at: 44100 unless JACK runs at another
    unsigned int channels; // 2 where the device has two or more outputs (JACK, ALSA), else 1
    bool resample; // render at 44100 and resample to deviceRate
    // What the stream plays into, as the back end names it: the JACK client
    // whose ports it feeds, the PulseAudio sink, the ALSA card.
    std::string device;
    std::string description; // PulseAudio: the sink's description
};

// The back ends that can play, best first: JACK at 44100, PulseAudio with a
// default sink, ALSA with a device, and last JACK at another rate (played
// resampled). Each is asked with its own library, never through RtAudio's
// probe, which crashes on a PulseAudio server without a default sink. Empty:
// nothing can play. GUI thread; takes up to three seconds when a server
// does not answer.
std::vector<OutputChoice> outputCandidates();

// ALSA's choice: with a card, the card; else, if `cardless`, the PCM
// "default" as ALSA's configuration routes it (an asoundrc may send it to
// any device or server). None if that does not open for playback.
std::optional<OutputChoice> alsaChoice(bool cardless);

// The RtAudio device index to open on `dac` (constructed for choice.api, with
// the program's own back end where it has one) for this choice, or -1 if
// none. On PulseAudio it is the record of the server's default sink, which
// the program's back end lists first and opens by its name (pulsebackend.h).
int outputDevice(RtAudio& dac, const OutputChoice& choice);

// JACK: the client a stream plays into, asked through `client`: the first
// whose ports are the device's playback ports (PipeWire's JACK lists the
// default sink's first), else, on a server without any, the first with audio
// inputs at all. Empty when there is none.
std::string jackPlaybackClient(jack_client_t* client);
// The client part of a JACK port's full name.
std::string jackClientOf(const char* port);

#endif // OUTPUTCHOICE_H
