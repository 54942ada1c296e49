#include "outputchoice.h"

#include "pulsesink.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <string>

namespace {

constexpr unsigned int kRenderRate = 44100;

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

// What RtAudio calls a JACK device is a client's ports: the part of the
// port names before the colon.
std::string clientOf(const char* port)
{
    const std::string name(port);
    return name.substr(0, name.find(':'));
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

// One client for the question, closed again; never starts a server.
JackServer probeJack()
{
    JackServer server;
    jack_status_t status;
    jack_client_t* client = jack_client_open("adsr-synth probe", JackNoStartServer, &status);
    if (!client)
        return server;
    server.rate = jack_get_sample_rate(client);
    // The sound card's playback ports; a server without any (a dummy driver
    // with -P 0) may still have a client that records what it is given.
    const char** ports = jack_get_ports(
        client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!portCount(ports)) {
        jack_free(ports);
        ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    }
    if (portCount(ports)) {
        server.running = true;
        server.device = clientOf(ports[0]);
        const char** inputs
            = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        for (unsigned int i = 0; inputs && inputs[i]; i++)
            if (clientOf(inputs[i]) == server.device)
                server.inputs++;
        jack_free(inputs);
    }
    jack_free(ports);
    jack_client_close(client);
    return server;
}

struct AlsaDevice {
    bool present = false;
    unsigned int channels = 0;
};

// RtAudio counts the control "default" and every card's PCM devices, and its
// default output is the first of them; the PCM "default" must also open for
// playback (without waiting for a busy device) to count.
AlsaDevice probeAlsa()
{
    AlsaDevice device;
    snd_ctl_t* ctl = nullptr;
    bool counted = snd_ctl_open(&ctl, "default", 0) == 0;
    if (ctl)
        snd_ctl_close(ctl);
    int card = -1;
    if (!counted)
        counted = snd_card_next(&card) == 0 && card >= 0;
    if (!counted)
        return device;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return device;
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    unsigned int channels = 0;
    if (snd_pcm_hw_params_any(pcm, params) >= 0
        && snd_pcm_hw_params_get_channels_max(params, &channels) >= 0 && channels > 0) {
        device.present = true;
        device.channels = channels;
    }
    snd_pcm_close(pcm);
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

std::vector<OutputChoice> outputCandidates()
{
    std::vector<OutputChoice> choices;
    JackServer jack;
    if (compiled(RtAudio::UNIX_JACK))
        jack = probeJack();
    const unsigned int jackChannels = stereoAtMost(jack.inputs);
    if (jack.running && jack.rate == kRenderRate)
        choices.push_back({ RtAudio::UNIX_JACK, kRenderRate, jackChannels, false });
    // One channel: the server up-mixes it to every channel of the sink.
    if (compiled(RtAudio::LINUX_PULSE) && probePulseSinks().probeSafe)
        choices.push_back({ RtAudio::LINUX_PULSE, kRenderRate, 1, false });
    if (compiled(RtAudio::LINUX_ALSA)) {
        const AlsaDevice alsa = probeAlsa();
        if (alsa.present)
            choices.push_back(
                { RtAudio::LINUX_ALSA, kRenderRate, stereoAtMost(alsa.channels), false });
    }
    if (jack.running && jack.rate != kRenderRate && jack.rate > 0)
        choices.push_back({ RtAudio::UNIX_JACK, jack.rate, jackChannels, true });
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
    case RtAudio::LINUX_PULSE: {
        // RtAudio re-reads the server on each count: only ask it when that
        // read cannot crash.
        const PulseSinks sinks = probePulseSinks();
        return sinks.probeSafe ? deviceNamed(dac, sinks.defaultSinkDescription, choice.channels)
                               : -1;
    }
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
