// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackbackend.h"

#include "audio/audiostream.h"

#include "audio/framemidi.h"
#include "audio/outputchoice.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

// Plays an RtAudio output stream through the process's shared JACK client, cutting the fixed-size
// buffers that the stream's callback fills into periods of the server's length. probeDeviceOpen
// fills RtAudio's stream_ record and attaches this object to the client. For each period render
// then copies samples to the ports and calls nextBuffer when the current buffer is used up.
// Control crosses over in atomics: m_starts makes render begin afresh, and m_running lets it play.
// When the callback itself ends the stream, only m_running changes at first, and told() brings
// stream_.state into line later.
const char* const JackBackend::kAlreadyStopped
    = "JackBackend::stopStream(): the stream is already stopped!";

namespace {

// The backend whose stream is open: there is one client, so one at most.
const JackBackend* openBackend = nullptr;

} // namespace

JackBackend::JackBackend()
    : m_client(JackClient::process())
{
}

// Closing detaches this object, so the client keeps no pointer to a destroyed back end. After
// serverLost the stream already counts as closed and nothing happens here.
JackBackend::~JackBackend()
{
    if (isStreamOpen())
        closeStream();
}

// A device is another JACK client with audio ports, and its number is its place in this vector, in
// the order its first port was listed. The numbers are worked out anew at each call, so they can
// shift when clients come or go; an open stream therefore remembers the name.
std::vector<JackBackend::Device> JackBackend::devices() const
{
    std::vector<Device> found;
    jack_client_t* client = m_client.handle();
    if (!client)
        return found;
    const std::string own = m_client.name();
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
    // jack_get_ports returns null, not an empty list, when no port matches, so p itself is tested
    // first.
    for (const char** p = ports; p && *p; p++) {
        const std::string name = jackClientOf(*p);
        if (name == own)
            continue;
        auto device = std::find_if(
            found.begin(), found.end(), [&](const Device& d) { return d.name == name; });
        if (device == found.end())
            device = found.insert(found.end(), Device { name });
        jack_port_t* port = jack_port_by_name(client, *p);
        if (port && (jack_port_flags(port) & JackPortIsInput))
            device->inputs++;
        else
            device->outputs++;
    }
    jack_free(ports);
    return found;
}

unsigned int JackBackend::getDeviceCount()
{
    return m_client.join() ? unsigned(devices().size()) : 0;
}

// Device 0 is also the answer when no server is joined or the playback client is not listed.
unsigned int JackBackend::getDefaultOutputDevice()
{
    if (!m_client.join())
        return 0;
    const std::string playback = jackPlaybackClient(m_client.handle());
    const std::vector<Device> all = devices();
    for (unsigned int i = 0; i < all.size(); i++)
        if (all[i].name == playback)
            return i;
    return 0;
}

RtAudio::DeviceInfo JackBackend::getDeviceInfo(unsigned int device)
{
    RtAudio::DeviceInfo info;
    const std::vector<Device> all = m_client.join() ? devices() : std::vector<Device>();
    if (device >= all.size()) {
        errorText_ = "JackBackend::getDeviceInfo(): no such device.";
        error(RtAudioError::INVALID_USE);
        return info;
    }
    const unsigned int rate = m_client.sampleRate();
    info.probed = true;
    info.name = all[device].name;
    // The directions swap: a port that is an input to JACK's graph is one this program can play
    // to.
    info.outputChannels = all[device].inputs;
    info.inputChannels = all[device].outputs;
    info.duplexChannels = std::min(info.outputChannels, info.inputChannels);
    info.isDefaultOutput = device == getDefaultOutputDevice();
    info.sampleRates = { rate };
    info.preferredSampleRate = rate;
    info.nativeFormats = RTAUDIO_FLOAT32;
    return info;
}

long JackBackend::deviceLatency() const
{
    jack_client_t* client = m_client.handle();
    if (!client)
        return 0;
    long latency = 0;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    unsigned int index = 0;
    for (const char** p = ports; p && *p; p++) {
        // The && order matters: index counts only ports of m_device. With m_firstChannel 2, that
        // device's ports 0 and 1 are skipped and the third is measured.
        if (jackClientOf(*p) != m_device || index++ != m_firstChannel)
            continue;
        jack_latency_range_t range { 0, 0 };
        if (jack_port_t* port = jack_port_by_name(client, *p))
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        latency = long(range.min);
        break;
    }
    jack_free(ports);
    return latency;
}

bool JackBackend::probeDeviceOpen(unsigned int device, StreamMode mode, unsigned int channels,
    unsigned int firstChannel, unsigned int sampleRate, RtAudioFormat format,
    unsigned int* bufferSize, RtAudio::StreamOptions* options)
{
    if (mode != OUTPUT) {
        errorText_ = "JackBackend::probeDeviceOpen(): the program's JACK client only plays.";
        return FAILURE;
    }
    if (!m_client.join()) {
        errorText_ = "JackBackend::probeDeviceOpen(): no JACK server answers.";
        return FAILURE;
    }
    const std::vector<Device> all = devices();
    // The channels must fit behind the offset: on a device with 2 inputs, channel count 2 from
    // first channel 1 needs 3 and is refused.
    if (device >= all.size() || firstChannel + channels > all[device].inputs
        || channels > JackClient::kOutputs) {
        errorText_ = "JackBackend::probeDeviceOpen(): the device has not that many inputs.";
        return FAILURE;
    }
    // Samples are copied to the ports one for one with no resampling, so another rate would change
    // the pitch.
    const unsigned int serverRate = m_client.sampleRate();
    if (sampleRate != serverRate) {
        errorText_ = "JackBackend::probeDeviceOpen(): the JACK server runs at "
            + std::to_string(serverRate) + " Hz, not at the " + std::to_string(sampleRate)
            + " Hz asked for.";
        return FAILURE;
    }
    if (*bufferSize == 0)
        *bufferSize = m_client.period();
    stream_.mode = OUTPUT;
    stream_.device[0] = device;
    stream_.sampleRate = sampleRate;
    stream_.bufferSize = *bufferSize;
    stream_.nUserChannels[0] = channels;
    stream_.nDeviceChannels[0] = channels;
    stream_.channelOffset[0] = firstChannel;
    stream_.userFormat = format;
    stream_.deviceFormat[0] = RTAUDIO_FLOAT32;
    stream_.userInterleaved = !(options && (options->flags & RTAUDIO_NONINTERLEAVED));
    stream_.deviceInterleaved[0] = false;
    // The ports want one float array per channel. Interleaved mono float already has that layout
    // and is played straight from the user buffer.
    stream_.doConvertBuffer[0]
        = format != RTAUDIO_FLOAT32 || (stream_.userInterleaved && channels > 1);
    stream_.userBuffer[0]
        = static_cast<char*>(std::calloc(size_t(channels) * *bufferSize, formatBytes(format)));
    if (stream_.doConvertBuffer[0]) {
        stream_.deviceBuffer
            = static_cast<char*>(std::calloc(size_t(channels) * *bufferSize, sizeof(float)));
        setConvertInfo(OUTPUT, 0);
    }
    // Both members have to be set before deviceLatency(), which looks the port up by them.
    m_device = all[device].name;
    m_firstChannel = firstChannel;
    stream_.latency[0] = deviceLatency();
    m_running.store(false);
    m_frames.store(0, std::memory_order_relaxed);
    m_timeOffset.store(0, std::memory_order_relaxed);
    m_lead.store(0, std::memory_order_relaxed);
    // attach comes last in the condition, so it is tried only once the buffers exist, and this
    // failure path has nothing to detach.
    if (!stream_.userBuffer[0] || (stream_.doConvertBuffer[0] && !stream_.deviceBuffer)
        || !m_client.attach(this)) {
        errorText_ = "JackBackend::probeDeviceOpen(): another stream plays through the client.";
        release();
        return FAILURE;
    }
    if (!options || !(options->flags & RTAUDIO_JACK_DONT_CONNECT))
        m_client.linkOutputs(m_device, channels, firstChannel);
    openBackend = this;
    return SUCCESS;
}

void JackBackend::startStream()
{
    verifyStream();
    if (stream_.state == STREAM_RUNNING) {
        errorText_ = "JackBackend::startStream(): the stream is already running!";
        error(RtAudioError::WARNING);
        return;
    }
    // A counter, not a flag: render compares it with the value it last saw, so a stop and start
    // that both fall between two periods are still noticed.
    m_starts.fetch_add(1, std::memory_order_release);
    m_running.store(true);
    stream_.state = STREAM_RUNNING;
}

void JackBackend::stopStream()
{
    verifyStream();
    if (stream_.state == STREAM_STOPPED) {
        errorText_ = kAlreadyStopped;
        error(RtAudioError::WARNING);
        return;
    }
    halt();
}

// Stopping does not play out the rest of the buffer, so an abort has nothing further to drop.
void JackBackend::abortStream()
{
    stopStream();
}

void JackBackend::halt()
{
    m_running.store(false);
    // Silent from here on, once a period under way has been made.
    m_client.awaitRender();
    stream_.state = STREAM_STOPPED;
}

void JackBackend::closeStream()
{
    if (stream_.state == STREAM_CLOSED) {
        errorText_ = "JackBackend::closeStream(): no open stream to close!";
        error(RtAudioError::WARNING);
        return;
    }
    m_running.store(false);
    // Detaching has to precede release(), which frees the buffers that render copies from.
    m_client.detach(this);
    m_client.unlinkOutputs();
    release();
}

// Also serves an open that failed half way, where either buffer may be null. openBackend is
// cleared only if it is this object, so a failed open leaves another back end's entry alone.
void JackBackend::release()
{
    std::free(stream_.userBuffer[0]);
    stream_.userBuffer[0] = nullptr;
    std::free(stream_.deviceBuffer);
    stream_.deviceBuffer = nullptr;
    clearStreamInfo();
    if (openBackend == this)
        openBackend = nullptr;
}

double JackBackend::getStreamTime()
{
    verifyStream();
    return double(m_frames.load(std::memory_order_relaxed)) / stream_.sampleRate
        + m_timeOffset.load(std::memory_order_relaxed);
}

void JackBackend::setStreamTime(double time)
{
    verifyStream();
    // The frame count itself stays untouched. After 96000 frames at 48000 Hz, setting 5 stores an
    // offset of 3, and getStreamTime returns 2 + 3. Negative times are ignored.
    if (time >= 0)
        m_timeOffset.store(
            time - double(m_frames.load(std::memory_order_relaxed)) / stream_.sampleRate,
            std::memory_order_relaxed);
}

long JackBackend::leadFrames()
{
    return openBackend ? openBackend->m_lead.load(std::memory_order_relaxed) : 0;
}

// Channels lie one after another, bufferSize samples each: with 512 frames, channel 1 begins at
// sample 512.
const float* JackBackend::played(unsigned int channel) const
{
    const char* buffer = stream_.doConvertBuffer[0] ? stream_.deviceBuffer : stream_.userBuffer[0];
    return reinterpret_cast<const float*>(buffer) + size_t(channel) * stream_.bufferSize;
}

// Periods and buffers need not match. With 512-frame buffers, a 1024-frame period calls nextBuffer
// at 0 and 512, while 256-frame periods call it every second time. Returns whether this period's
// MIDI was taken here.
bool JackBackend::render(float* const* ports, unsigned int frames, void* midi)
{
    const unsigned int channels = stream_.nUserChannels[0];
    const unsigned int buffer = stream_.bufferSize;
    FrameMidi& frameMidi = FrameMidi::session();
    const unsigned int starts = m_starts.load(std::memory_order_acquire);
    if (starts != m_seenStarts) {
        m_seenStarts = starts;
        // Marking the buffer as used up forces a fresh one at the first frame, so nothing left
        // from before the stop is heard.
        m_used = buffer;
        m_stopAfter = false;
        frameMidi.dropQueued();
    }
    // The timeline advances in silent periods too, which keeps event times and buffer starts on
    // one scale.
    m_periodStart = m_timeline;
    m_timeline += frames;
    const bool running = m_running.load();
    const bool playsMidi = running && frameMidi.takes();
    const jack_nframes_t events = midi && playsMidi ? jack_midi_get_event_count(midi) : 0;
    // The events are queued before any buffer is rendered, because the callback plays those due
    // within its buffer. In a period starting at 4096, an event at time 100 gets frame 4196.
    for (jack_nframes_t i = 0; i < events; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) == 0)
            frameMidi.receive(m_periodStart + event.time, event.buffer, event.size);
    }
    unsigned int done = 0;
    if (running) {
        while (done < frames) {
            if (m_used == buffer && !nextBuffer(done))
                break;
            const unsigned int n = std::min(frames - done, buffer - m_used);
            for (unsigned int c = 0; c < channels; c++)
                std::memcpy(ports[c] + done, played(c) + m_used, n * sizeof(float));
            m_used += n;
            done += n;
        }
    }
    // JACK expects every frame of a port to be written. If playing ended at frame 512 of 1024, the
    // last 512 are zeroed; ports beyond the stream's channels are zeroed whole.
    for (unsigned int c = 0; c < JackClient::kOutputs; c++) {
        const unsigned int from = c < channels ? done : 0;
        std::memset(ports[c] + from, 0, (frames - from) * sizeof(float));
    }
    if (frameMidi.takeNews())
        m_client.tellMidi();
    return playsMidi;
}

bool JackBackend::nextBuffer(unsigned int offset)
{
    // The previous callback returned 1. Its buffer has been played to the end by now, since render
    // comes here only when m_used has reached the buffer size.
    if (m_stopAfter) {
        m_stopAfter = false;
        m_running.store(false);
        m_client.askToTell();
        return false;
    }
    const auto callback = reinterpret_cast<RtAudioCallback>(stream_.callbackInfo.callback);
    const RtAudioStreamStatus status = m_client.takeXrun() ? RTAUDIO_OUTPUT_UNDERFLOW : 0;
    // Must precede the callback, which places MIDI by it. With the period at 4096 and offset 256
    // the buffer starts at 4352, so an event at 4400 falls on its frame 48.
    FrameMidi::session().beginBuffer(m_periodStart + offset, stream_.bufferSize);
    const unsigned long long frames = m_frames.load(std::memory_order_relaxed);
    const double time
        = double(frames) / stream_.sampleRate + m_timeOffset.load(std::memory_order_relaxed);
    const int result = callback(stream_.userBuffer[0], nullptr, stream_.bufferSize, time, status,
        stream_.callbackInfo.userData);
    m_frames.store(frames + stream_.bufferSize, std::memory_order_relaxed);
    // A result of 2 drops the buffer just filled: m_used stays at its end and nothing is copied. A
    // result of 1 still plays it.
    if (result == 2) {
        m_running.store(false);
        m_client.askToTell();
        return false;
    }
    m_stopAfter = result == 1;
    if (stream_.doConvertBuffer[0])
        convertBuffer(stream_.deviceBuffer, stream_.userBuffer[0], stream_.convertInfo[0]);
    m_used = 0;
    m_lead.store(long(offset), std::memory_order_relaxed);
    return true;
}

// Acts only when the callback ended the stream. After halt() the state is already stopped, and
// after a new start m_running is true again, so a late call changes nothing.
void JackBackend::told()
{
    if (!m_running.load() && stream_.state == STREAM_RUNNING)
        stream_.state = STREAM_STOPPED;
}

void JackBackend::periodChanged()
{
    if (isStreamOpen())
        stream_.latency[0] = deviceLatency();
}

// release() leaves the stream closed, so a later closeStream() only warns.
void JackBackend::serverLost()
{
    m_running.store(false);
    std::cerr << "\nThe JACK server went away; its stream is closed.\n\n";
    release();
}

void JackAudio::install(RtAudio& audio)
{
    BackEndSlot::replace(audio, new JackBackend);
}
