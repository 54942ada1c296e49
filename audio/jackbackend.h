// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKBACKEND_H
#define JACKBACKEND_H

#include "audio/jackclient.h"

#include <RtAudio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// RtAudio's JACK back end as the program has it: the stream plays through
// the process's one client (JackClient) instead of a client of its own.
//
// A device is a JACK client's audio ports, as RtAudio has it; the program's
// own client is none. Every question is asked of the one client, so none
// opens for it. Opening the stream links the client's output ports to the
// device (unless RTAUDIO_JACK_DONT_CONNECT), closing it unlinks them; a stop
// only silences them, so the graph and the links stay as they are.
//
// The callback is called with the stream's own buffer size whatever period
// the server runs at: each period is filled from the callback's buffers, a
// new one made whenever the last is used up, and what is left of one waits
// for the next period. A change of the server's period is so taken up
// between two periods, without a gap or a reopen.
//
// The MIDI input's events of each period are handed to FrameMidi, placed on
// the periods' timeline, while it takes them and the stream runs; each
// buffer is begun there at the frame of the period it is first heard at.
//
// When the server goes away the stream is closed (the program opens a new
// one, on whatever can play then). Output only, one stream at a time; a
// callback's 1 or 2 stops the stream as RtAudio's do, seen by
// isStreamRunning() once the GUI thread has heard of it.
class JackBackend : public RtApi, private JackClient::Stream {
public:
    JackBackend();
    ~JackBackend() override;

    RtAudio::Api getCurrentApi() override { return RtAudio::UNIX_JACK; }
    unsigned int getDeviceCount() override;
    RtAudio::DeviceInfo getDeviceInfo(unsigned int device) override;
    unsigned int getDefaultOutputDevice() override;
    void closeStream() override;
    void startStream() override;
    void stopStream() override;
    void abortStream() override;
    double getStreamTime() override;
    void setStreamTime(double time) override;

    // What a stop of a stopped stream reports.
    static const char* const kAlreadyStopped;
    // GUI thread: device frames from the start of the period that plays the
    // newest buffer to that buffer's first frame (what it adds to the
    // device's latency); 0 with no stream open.
    static long leadFrames();

protected:
    bool probeDeviceOpen(unsigned int device, StreamMode mode, unsigned int channels,
        unsigned int firstChannel, unsigned int sampleRate, RtAudioFormat format,
        unsigned int* bufferSize, RtAudio::StreamOptions* options) override;

private:
    struct Device {
        std::string name;
        unsigned int inputs = 0; // its audio input ports: what it plays
        unsigned int outputs = 0;
    };
    std::vector<Device> devices() const;
    long deviceLatency() const;

    bool render(float* const* ports, unsigned int frames, void* midi) override;
    void told() override;
    void periodChanged() override;
    void serverLost() override;
    // Process thread: the callback's next buffer, heard from `offset` of the
    // period on; false if the stream stops instead.
    bool nextBuffer(unsigned int offset);
    const float* played(unsigned int channel) const;
    void halt();
    void release();

    JackClient& m_client;
    std::string m_device;
    unsigned int m_firstChannel = 0;
    std::atomic<bool> m_running { false };
    // Counts the starts: a start drops what was left of a buffer.
    std::atomic<unsigned int> m_starts { 0 };
    std::atomic<long> m_lead { 0 };
    std::atomic<unsigned long long> m_frames { 0 };
    std::atomic<double> m_timeOffset { 0 };
    // Process thread only: frames of the current buffer handed on, the last
    // start seen, and a 1 of the callback's, which stops after its buffer.
    unsigned int m_used = 0;
    // Frames of every period so far: the timeline the MIDI events and the
    // buffers are placed on.
    std::uint64_t m_timeline = 0;
    std::uint64_t m_periodStart = 0;
    unsigned int m_seenStarts = 0;
    bool m_stopAfter = false;
};

// Gives an RtAudio the program's JACK back end in place of RtAudio's own.
class JackAudio : public RtAudio {
public:
    // `audio` has no stream open; its back end, whatever it was, is replaced.
    static void install(RtAudio& audio);
};

#endif // JACKBACKEND_H
