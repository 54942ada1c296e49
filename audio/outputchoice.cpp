// SPDX-License-Identifier: GPL-3.0-or-later
#include "outputchoice.h"
#include "synth/constants.h"

#include "audio/jackclient.h"
#include "pulsesink.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr unsigned int kRenderRate = kSampleRate;

bool compiled(RtAudio::Api api)
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

unsigned int stereoAtMost(unsigned int outputs)
{
    return outputs >= 2 ? 2 : 1;
}

unsigned int portCount(const char** ports)
{
    unsigned int n = 0;
    while (ports && ports[n])
        n++;
    return n;
}

struct JackServer {
    bool running = false;
    unsigned int rate = 0;
    std::string device; // the client whose inputs we play into
    unsigned int inputs = 0; // its audio input ports
};

// Asked of the program's one client (opened if there is none yet); never
// starts a server.
JackServer probeJack()
{
    JackServer server;
    JackClient& jack = JackClient::process();
    if (!jack.join())
        return server;
    jack_client_t* client = jack.handle();
    server.rate = jack.sampleRate();
    server.device = jackPlaybackClient(client);
    if (!server.device.empty()) {
        server.running = true;
        const char** inputs
            = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        for (unsigned int i = 0; inputs && inputs[i]; i++)
            if (jackClientOf(inputs[i]) == server.device)
                server.inputs++;
        jack_free(inputs);
    }
    return server;
}

} // namespace

namespace {

struct AlsaDevice {
    bool present = false;
    unsigned int channels = 0;
    std::string card; // the first card's name
};

void quietAlsa(const char*, int, const char*, int, const char*, ...) { }

// Unless ALSA is asked for by name, only a card counts: without one the PCM
// "default" may still open, routed to a sound server (PulseAudio's plugin
// does that while its server runs), but that server was asked on its own,
// and without a sink it plays nowhere. RtAudio's default output is then the
// PCM "default", which must open for playback without waiting for a busy
// device.
AlsaDevice probeAlsa(bool cardless)
{
    AlsaDevice device;
    int card = -1;
    if (snd_card_next(&card) < 0 || card < 0) {
        if (!cardless)
            return device;
        device.card = "default";
    }
    char* cardName = nullptr;
    if (card >= 0 && snd_card_get_name(card, &cardName) == 0 && cardName) {
        device.card = cardName;
        free(cardName);
    }
    // What fails here is an answer, not a fault to print.
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        snd_lib_error_set_handler(nullptr);
        return device;
    }
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    unsigned int channels = 0;
    if (snd_pcm_hw_params_any(pcm, params) >= 0
        && snd_pcm_hw_params_get_channels_max(params, &channels) >= 0 && channels > 0) {
        device.present = true;
        device.channels = channels;
    }
    snd_pcm_close(pcm);
    snd_lib_error_set_handler(nullptr);
    return device;
}

int deviceNamed(RtAudio& dac, const std::string& name, unsigned int channels)
{
    const unsigned int count = dac.getDeviceCount();
    for (unsigned int i = 0; i < count; i++) {
        const RtAudio::DeviceInfo info = dac.getDeviceInfo(i);
        if (info.probed && info.name == name && info.outputChannels >= channels)
            return int(i);
    }
    return -1;
}

} // namespace

std::string jackClientOf(const char* port)
{
    // What RtAudio calls a JACK device is a client's ports: the part of the
    // port names before the colon.
    const std::string name(port);
    return name.substr(0, name.find(':'));
}

std::string jackPlaybackClient(jack_client_t* client)
{
    // The sound card's playback ports; a server without any (a dummy driver
    // with -P 0) may still have a client that records what it is given.
    const char** ports = jack_get_ports(
        client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!portCount(ports)) {
        jack_free(ports);
        ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    }
    const std::string device = portCount(ports) ? jackClientOf(ports[0]) : std::string();
    jack_free(ports);
    return device;
}

std::optional<OutputChoice> alsaChoice(bool cardless)
{
    if (!compiled(RtAudio::LINUX_ALSA))
        return std::nullopt;
    const AlsaDevice alsa = probeAlsa(cardless);
    if (!alsa.present)
        return std::nullopt;
    return OutputChoice { RtAudio::LINUX_ALSA, kRenderRate, stereoAtMost(alsa.channels), false,
        alsa.card, {} };
}

std::vector<OutputChoice> outputCandidates()
{
    std::vector<OutputChoice> choices;
    // The program's own back end: there whenever libjack is.
    const JackServer jack = probeJack();
    const unsigned int jackChannels = stereoAtMost(jack.inputs);
    if (jack.running && jack.rate == kRenderRate)
        choices.push_back(
            { RtAudio::UNIX_JACK, kRenderRate, jackChannels, false, jack.device, {} });
    // One channel: the server up-mixes it to every channel of the sink.
    // A server whose default sink names no sink (it went away) has none.
    if (compiled(RtAudio::LINUX_PULSE)) {
        const std::vector<PulseSink> sinks = listPulseSinks();
        if (!sinks.empty() && sinks.front().isDefault)
            choices.push_back({ RtAudio::LINUX_PULSE, kRenderRate, 1, false, sinks.front().name,
                sinks.front().description });
    }
    if (const std::optional<OutputChoice> alsa = alsaChoice(false))
        choices.push_back(*alsa);
    if (jack.running && jack.rate != kRenderRate && jack.rate > 0)
        choices.push_back({ RtAudio::UNIX_JACK, jack.rate, jackChannels, true, jack.device, {} });
    return choices;
}

int outputDevice(RtAudio& dac, const OutputChoice& choice)
{
    if (dac.getCurrentApi() != choice.api)
        return -1;
    switch (choice.api) {
    case RtAudio::UNIX_JACK: {
        const JackServer jack = probeJack();
        return jack.running ? deviceNamed(dac, jack.device, choice.channels) : -1;
    }
    case RtAudio::LINUX_PULSE:
        // The program's back end lists the server's default sink first, as
        // the server has it now.
        return dac.getDeviceCount() > 0 && dac.getDeviceInfo(0).isDefaultOutput ? 0 : -1;
    case RtAudio::LINUX_ALSA: {
        const unsigned int count = dac.getDeviceCount();
        if (count == 0)
            return -1;
        const unsigned int preferred = dac.getDefaultOutputDevice();
        for (unsigned int k = 0; k < count; k++) {
            const unsigned int i = (preferred + k) % count;
            if (dac.getDeviceInfo(i).outputChannels >= choice.channels)
                return int(i);
        }
        return -1;
    }
    default:
        return -1;
    }
}
