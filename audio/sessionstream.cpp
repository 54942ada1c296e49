// SPDX-License-Identifier: GPL-3.0-or-later
#include "sessionstream.h"

#include "app/mainwindow.h"
#include "audio/audiostream.h"
#include "audio/jackbackend.h"
#include "audio/jackoutputfollower.h"
#include "audio/outputselection.h"
#include "audio/resampler.h"
#include "synth/noteposition.h"
#include "synth/voicepool.h"
#include "synth/voicepositions.h"
#include "synth/voicestate.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace {

// While a note sounds the GUI thread looks at the stream at display rate;
// between notes on a back end that keeps running, only for its failures.
constexpr int kPollMs = 16;
// A note of the one voice whose key is down cannot end: only failures are
// looked for, and less often, since every wake-up of the GUI thread costs CPU
// beside the sound's own.
constexpr int kHeldPollMs = 50;
// On JACK a lost server rings the GUI thread itself and the key's release
// wakes the poll (keyUp()): a held note is looked at only as a fallback.
constexpr int kHeldJackPollMs = 500;
constexpr int kIdlePollMs = 250;
// While a drop waits for the library's thread: a small part of a period, so
// that the restart adds next to nothing to the new note's latency.
constexpr int kDropWatchMs = 1;

constexpr int kStopNone = 0;
constexpr int kStopAsked = 1;
constexpr int kStopTaken = 2;

// The name the servers show for the stream (the JACK client, PulseAudio's
// application name), by which the stream is also found again to move it.
const char* const kStreamName = JackClient::kName;

// The choices made for the window's RtAudio, kept for the first open.
std::vector<OutputChoice> startupChoices;
bool haveStartupChoices = false;

std::vector<OutputChoice> takeChoices()
{
    if (haveStartupChoices) {
        haveStartupChoices = false;
        return std::move(startupChoices);
    }
    return outputCandidates();
}

// Waits on the GUI thread, a fraction of a millisecond at a time, until
// `done()` or until `ms` have passed.
template <typename Done> void waitBriefly(Done done, qint64 ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        QThread::usleep(200);
}

// A running stream whose callback has not come for this long is held up by
// its server (stopped, hung): a dozen periods, more than a busy machine
// delays one.
constexpr qint64 kUnansweredNs = 150'000'000;

// A stream left to a server that does not answer, at the program's end: its
// callback, should it come, must not touch the stream object.
std::atomic<bool> streamAbandoned { false };

// The steady clock, which the audio thread reads too.
qint64 nowNs()
{
    return steadyNs();
}

// For the playhead, after each buffer handed on: the one voice's record of
// it, and with the pool every voice's.
void publishPositions(unsigned note, unsigned frames)
{
    notePosition.publish(note, frames);
    if (const VoicePool* pool = VoicePool::playing())
        voicePositions.publish(*pool, frames);
}

// An RtAudio cannot change its back end; a new one takes the old one's place.
void rebuild(RtAudio& dac, RtAudio::Api api)
{
    dac.~RtAudio();
    new (&dac) RtAudio(api);
    installOwnBackEnd(dac);
    dac.showWarnings(true);
}

} // namespace

RtAudio::Api SessionStream::firstApi()
{
    startupChoices = outputCandidates();
    haveStartupChoices = true;
    // With nothing to play on, ALSA: its count is safe and finds nothing.
    return startupChoices.empty() ? RtAudio::LINUX_ALSA : startupChoices.front().api;
}

bool SessionStream::hasOutput()
{
    if (!haveStartupChoices) {
        startupChoices = outputCandidates();
        haveStartupChoices = true;
    }
    return !startupChoices.empty();
}

SessionStream::SessionStream(RtAudio& dac, QObject* parent)
    : QObject(parent)
    , m_dac(dac)
{
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &SessionStream::poll);
    m_dropWatch.setTimerType(Qt::PreciseTimer);
    connect(&m_dropWatch, &QTimer::timeout, this, &SessionStream::watchDrop);
    // The window's RtAudio was made for the first choice, which may play
    // through the program's own back end.
    if (hasOwnBackEnd(m_dac.getCurrentApi()))
        rebuild(m_dac, m_dac.getCurrentApi());
    // The device's latency follows the server's period.
    connect(&JackClient::process(), &JackClient::periodChanged, this, [this] {
        if (m_idles && m_dac.isStreamOpen())
            m_deviceLatency = deviceLatency();
    });
    connect(
        &JackClient::process(), &JackClient::midiArrived, this, &SessionStream::followAudioNote);
    // A lost server closed the stream: seen at once, whatever the poll's pace.
    connect(&JackClient::process(), &JackClient::lost, this, [this] {
        if (m_poll.isActive())
            poll();
    });
    // A JACK server back after its stream went with it: the stream opens on
    // it at once, so that the first note played to it sounds at its frame
    // rather than after an open on the GUI thread. Queued: the join may come
    // from inside an open.
    connect(
        &JackClient::process(), &JackClient::joined, this,
        [this] {
            if (!m_dac.isStreamOpen() && !streamAbandoned.load(std::memory_order_acquire))
                open();
        },
        Qt::QueuedConnection);
}

SessionStream::~SessionStream()
{
    m_poll.stop();
}

bool SessionStream::open()
{
    if (m_dac.isStreamOpen())
        return true;
    // Asked again at each open: after a failure the devices may have changed.
    std::vector<OutputChoice> choices = takeChoices();
    OutputSelection::session().putFirst(choices);
    for (const OutputChoice& choice : choices) {
        if (!openOn(choice))
            continue;
        m_choice = choice;
        emit outputChanged();
        // A JACK stream runs, silent between notes, from its opening for the
        // session: the server's graph never changes for a note.
        if (m_idles) {
            startLibraryStream();
            m_poll.start(kIdlePollMs);
            followOutput();
        }
        return true;
    }
    if (choices.empty())
        std::cerr << "\nNo audio device can play now (no sound server, no sound card); the next "
                     "key press tries again.\n\n";
    return false;
}

bool SessionStream::openOn(const OutputChoice& choice)
{
    if (m_dac.getCurrentApi() != choice.api)
        rebuild(m_dac, choice.api);
    const int device = outputDevice(m_dac, choice);
    if (device < 0)
        return false;
    oParams.deviceId = unsigned(device);
    oParams.nChannels = choice.channels;
    options.streamName = kStreamName;
    m_channels = choice.channels;
    m_deviceRate = choice.deviceRate;
    m_idles = choice.api == RtAudio::UNIX_JACK;
    m_resampler = choice.resample ? std::make_unique<Resampler>(rta.sampleRate, choice.deviceRate)
                                  : nullptr;
    enter(NotePhase::Idle);
    m_silentFrames.store(0, std::memory_order_relaxed);
    m_noteFrames.store(0, std::memory_order_relaxed);
    m_stopRequest.store(kStopNone, std::memory_order_relaxed);
    m_resamplerLead.store(0, std::memory_order_relaxed);
    m_follower.reset();
    if (!openOutputStream(m_dac, &SessionStream::callback, this, choice.deviceRate))
        return false;
    m_stopsAtOnce = stopsAtOnce(m_dac);
    // JACK's MIDI is played on this stream's thread, at its frames.
    FrameMidi::session().setActive(m_idles);
    m_lastCallNs.store(nowNs(), std::memory_order_relaxed);
    m_deviceLatency = deviceLatency();
    return true;
}

void SessionStream::followOutput()
{
    m_follower = std::make_unique<JackOutputFollower>();
    m_follower->watch(m_choice.device, m_channels);
    connect(m_follower.get(), &JackOutputFollower::deviceChanged, this, [this] {
        m_choice.device = m_follower->playsTo();
        emit outputChanged();
    });
}

void SessionStream::close()
{
    FrameMidi::session().setActive(false);
    m_follower.reset();
    m_poll.stop();
    m_dropWatch.stop();
    enter(NotePhase::Idle);
    settleStop();
    closeStreamSafely(m_dac);
    emit outputChanged();
}

void SessionStream::reopenForSelection()
{
    m_reopenPending = m_phase.renders();
    if (m_reopenPending || !m_dac.isStreamOpen())
        return;
    close();
    open();
}

const OutputChoice* SessionStream::openChoice() const
{
    return m_dac.isStreamOpen() ? &m_choice : nullptr;
}

void SessionStream::closeForExit()
{
    // A server that no longer answers (stopped, hung) holds the library's
    // thread in its write, and closing joins that thread: the program would
    // hang until the server comes back. The stream is left to it instead:
    // the RtAudio that holds it is never destroyed (its destructor would
    // close the stream) and an empty one takes its place. Its thread ends
    // with the process; if it wakes before that, the callback returns at
    // once, touching nothing.
    JackClient::catchUp();
    if (unanswered()) {
        m_follower.reset();
        m_poll.stop();
        m_dropWatch.stop();
        enter(NotePhase::Idle);
        streamAbandoned.store(true, std::memory_order_release);
        new (&m_dac) RtAudio(RtAudio::LINUX_ALSA);
        std::cerr << "\nThe sound server does not answer; its stream is left to it.\n\n";
        return;
    }
    close();
}

bool SessionStream::unanswered() const
{
    if (!m_dac.isStreamRunning())
        return false;
    const qint64 last = m_lastCallNs.load(std::memory_order_relaxed);
    return nowNs() - last > kUnansweredNs;
}

// RtAudio's ALSA back end marks the stream stopped before it takes its lock; in between, its thread
// finds it stopped but not yet parked and loops on that lock, and a GUI thread that stops the
// stream can wait for it as long as that thread keeps winning it (seconds under load, for ever
// under valgrind). The library's thread stopping the stream itself, on the
// callback's 2, takes the lock uncontended and parks.
void SessionStream::requestStop()
{
    if (m_idles || !m_dac.isStreamRunning())
        return;
    // A back end whose own stop drops the queue at once, without waiting for
    // its thread, and undoes no later start, is stopped so.
    if (m_stopsAtOnce) {
        abortStreamSafely(m_dac);
        return;
    }
    int none = kStopNone;
    m_stopRequest.compare_exchange_strong(none, kStopAsked, std::memory_order_relaxed);
}

void SessionStream::dropQueue()
{
    requestStop();
    if (m_stopsAtOnce) {
        // Dropped already: a note that sounds starts from the empty queue.
        if (m_phase.renders())
            start();
        else
            enter(NotePhase::Idle);
        return;
    }
    m_dropWatch.start(kDropWatchMs);
}

void SessionStream::watchDrop()
{
    const int request = m_stopRequest.load(std::memory_order_acquire);
    const bool running = m_dac.isStreamRunning();
    // The library's thread takes the stop at its next buffer, within a
    // period, and marks the stream stopped straight after.
    if (running && (request == kStopTaken || (request == kStopAsked && !unanswered())))
        return;
    m_dropWatch.stop();
    if (running && request == kStopAsked) {
        // Held up in its write (a server stopped or hung): a note goes on
        // without the drop, behind what is queued; a Stop's request stays,
        // taken once the thread is free.
        int asked = kStopAsked;
        if (m_phase.renders())
            m_stopRequest.compare_exchange_strong(asked, kStopNone, std::memory_order_acq_rel);
        else
            m_poll.start(kIdlePollMs); // the poll sees the stop carried out
        return;
    }
    // Stopped: by the request, or by the library itself on a failure, which
    // the start then finds and mends.
    settleStop();
    if (!m_phase.renders())
        enter(NotePhase::Idle); // a Stop's drop
    else if (!m_dac.isStreamRunning())
        start();
}

bool SessionStream::finishDrop(qint64 ms)
{
    QElapsedTimer waited;
    waited.start();
    while (m_dropWatch.isActive() && waited.elapsed() < ms) {
        watchDrop();
        if (m_dropWatch.isActive())
            QThread::usleep(200);
    }
    return !m_dropWatch.isActive();
}

// Before the GUI thread touches the stream: a stop asked but not yet taken
// is called off (the stream runs on); one taken is waited for, a moment at
// most, since the library's thread marks the stream stopped straight away
// (and a start waits for the rest of its abort: alsabackend.h).
void SessionStream::settleStop()
{
    int asked = kStopAsked;
    if (m_stopRequest.compare_exchange_strong(asked, kStopNone, std::memory_order_acq_rel)
        || asked == kStopNone)
        return;
    waitBriefly([&] { return !m_dac.isStreamRunning(); }, 1000);
    m_stopRequest.store(kStopNone, std::memory_order_relaxed);
}

qint64 SessionStream::periodsMs(int periods) const
{
    return periods * 1000 * qint64(rta.bufferFrames) / qint64(m_deviceRate) + 5;
}

bool SessionStream::idlesBetweenNotes() const
{
    return m_idles;
}

double SessionStream::deviceLatency()
{
    // The library reports what the device adds, in the device's frames: ALSA
    // and JACK the device's, the program's PulseAudio back end the server's
    // queue ahead of a buffer and its sink's part (from the stream's timing
    // info).
    // Asked at the opening, and on JACK again when the server's period
    // changes: the figure stays as it is in between.
    long frames = 0;
    try {
        frames = m_dac.getStreamLatency();
    } catch (RtAudioError& e) {
        e.printMessage();
    }
    return double(frames) * kSampleRate / m_deviceRate;
}

double SessionStream::latencyFrames() const
{
    if (!m_dac.isStreamOpen())
        return 0;
    const double lead
        = m_idles ? double(JackBackend::leadFrames()) * kSampleRate / m_deviceRate : 0.0;
    return m_deviceLatency + lead + m_resamplerLead.load(std::memory_order_relaxed);
}

bool SessionStream::mayRender() const
{
    return m_dac.isStreamRunning();
}

void SessionStream::beginNote()
{
    if (m_noteSerial.load(std::memory_order_relaxed) & 1u)
        return;
    // One voice plays the last note pressed, but every press is heard: a
    // press that comes before the audio thread has made a buffer of the last
    // one (a busy machine, a long period) waits for that buffer, a few
    // periods at most.
    m_unanswered = false;
    // A drop still under way is finished first: the last note starts with
    // its restart. One held up so long leaves the new note to it too.
    const bool dropDone = !m_dropWatch.isActive() || finishDrop(periodsMs(3));
    // The serial as it is now: the audio thread may start notes of its own
    // (JACK's MIDI) until the GUI thread makes it odd.
    const auto taken = [&] {
        return m_takenSerial.load(std::memory_order_acquire)
            == m_noteSerial.load(std::memory_order_acquire);
    };
    // Taken is not yet made: the take is marked before the note's first
    // piece is rendered, and a press that went on at once wrote its note over
    // the last one in the middle of that buffer (jackd), or, resampled, where
    // that piece is the first of the 64-frame blocks the renderer is called
    // for several in a row each period, cut it after 1.5 ms: a click, not a
    // note. A whole buffer of it is waited for.
    const auto made = [&] {
        return taken()
            && m_noteFrames.load(std::memory_order_relaxed)
                + m_silentFrames.load(std::memory_order_relaxed)
            >= long(rta.bufferFrames);
    };
    if (dropDone && m_phase.renders() && m_dac.isStreamRunning()) {
        waitBriefly(made, periodsMs(3));
        m_unanswered = !taken();
    }
    m_noteSerial.fetch_or(1u, std::memory_order_acq_rel);
}

void SessionStream::startNote()
{
    // A server that went away may be back: the press opens a new stream.
    JackClient::catchUp();
    // Another output was chosen while the last note sounded.
    if (m_reopenPending) {
        m_reopenPending = false;
        close();
    }
    // A stream that failed, or never opened, is opened again: the server may
    // be back.
    if (!m_dac.isStreamOpen() && !open()) {
        endNoteWrite();
        return;
    }
    // A drop under way (the last note's, a Stop's) starts this note instead.
    const bool dropping = m_dropWatch.isActive();
    if (!dropping)
        settleStop();
    bool drop = false;
    // Not while the library's thread leaves the last note untaken: then it is
    // held up in its write, and the drop would wait for it.
    if (!dropping && m_dac.isStreamRunning() && !idlesBetweenNotes() && !m_unanswered) {
        // The old note's buffers queued in the server would delay the new
        // note by their length; dropping them makes it start at once, but
        // only once the old note has been heard: until the audio thread has
        // made more than the queue holds, what is queued may be all of it.
        // JACK queues nothing and takes the new note at its next period.
        // Decided and asked before the new note is published: until then the
        // audio thread renders silence, and from its next buffer on it
        // renders nothing until the restart, so the drop can take none of it.
        const long made = m_noteFrames.load(std::memory_order_relaxed)
            + m_silentFrames.load(std::memory_order_relaxed);
        const long queue = long(options.numberOfBuffers + 1) * long(rta.bufferFrames);
        drop = made > queue;
        if (drop)
            requestStop();
    }
    enter(NotePhase::Starting);
    // Release: the voice state written before this store is what the audio
    // thread sees once it sees the new serial.
    endNoteWrite();
    if (drop)
        dropQueue();
    if (!drop && !dropping && !m_dac.isStreamRunning() && !start())
        return;
    m_poll.start(kPollMs);
}

void SessionStream::startLibraryStream()
{
    // A stream just started has not called back yet, and answers.
    m_lastCallNs.store(nowNs(), std::memory_order_relaxed);
    notePosition.streamStarting();
    startStreamSafely(m_dac);
}

void SessionStream::addVoice()
{
    if (!m_dac.isStreamOpen() && !open())
        return;
    settleStop();
    enter(NotePhase::Starting);
    // A new serial, even: the audio thread counts the sound afresh, and
    // nothing that sounds is dropped or paused.
    m_noteSerial.fetch_add(2, std::memory_order_acq_rel);
    if (!m_dac.isStreamRunning() && !start())
        return;
    m_poll.start(kPollMs);
}

bool SessionStream::start()
{
    if (m_dac.isStreamRunning())
        return true;
    startLibraryStream();
    if (m_dac.isStreamRunning())
        return true;
    // The library could not start it; a new stream may, if a server is back.
    // A PulseAudio stream whose server went between notes starts, fails its
    // first write and is stopped by the library before this looks: the same.
    const bool sounding = m_phase.renders();
    if (streamFailed())
        closeAfterFault();
    else
        closeStreamSafely(m_dac);
    if (!open())
        return false;
    if (sounding) {
        enter(NotePhase::Starting);
        // From its attack: what the dead stream took of the note was never heard.
        m_noteSerial.fetch_add(2, std::memory_order_acq_rel);
    }
    startLibraryStream();
    return m_dac.isStreamRunning();
}

void SessionStream::keyUp()
{
    if (m_poll.isActive() && m_poll.interval() != kIdlePollMs && m_poll.interval() != kPollMs)
        m_poll.start(kPollMs);
}

void SessionStream::noteOver()
{
    // Once the note has ended the release is a stop of a stopped stream,
    // which only reports that it is.
    if (m_phase.renders())
        poll();
    else
        stop();
}

void SessionStream::stop()
{
    if (!m_dac.isStreamOpen())
        return;
    const bool wasSounding = m_phase.renders();
    if (idlesBetweenNotes() && m_dac.isStreamRunning()) {
        // Silent from the next period on; the client stays in the graph.
        enter(NotePhase::Idle);
        if (!wasSounding)
            errorCallback(RtAudioError::WARNING, JackBackend::kAlreadyStopped);
        m_poll.start(kIdlePollMs);
        return;
    }
    // Silent from the next buffer on, whatever the library does next.
    enter(NotePhase::Stopping);
    // A drop under way leaves the stream stopped now that nothing sounds.
    if (m_dropWatch.isActive()) {
        m_poll.stop();
        return;
    }
    // An abort drops what is queued, so the sound ends at once; on a stopped
    // stream the stop reports that it is already stopped, as it should.
    settleStop();
    if (!m_dac.isStreamRunning()) {
        stopStreamSafely(m_dac);
        enter(NotePhase::Idle);
    } else {
        // Idle once the library's thread has carried the stop out.
        dropQueue();
    }
    m_poll.stop();
}

void SessionStream::poll()
{
    JackClient::catchUp();
    if (streamFailed()) {
        // A note that sounds, or was just pressed into a stream whose server
        // had gone between notes, goes on in a new stream where a server is
        // back: the first press after a restart of the server is heard.
        const bool sounding = m_phase.renders();
        closeAfterFault();
        if (sounding && open()) {
            std::cerr << "\nThe audio stream has been opened again.\n\n";
            enter(NotePhase::Starting);
            // From its attack again: what the dead stream took of it was
            // never heard, and going on from where it was would click.
            m_noteSerial.fetch_add(2, std::memory_order_acq_rel);
            if (start())
                m_poll.start(kPollMs);
        }
        return;
    }
    if (!m_dac.isStreamOpen()) {
        // A JACK stream whose server went away has been closed.
        m_follower.reset();
        m_poll.stop();
        enter(NotePhase::Idle);
        emit outputChanged();
        return;
    }
    if (m_phase.state() == NotePhase::Stopping) {
        // A stop the library's thread was asked for (Stop, the end of the
        // tail) is over once that thread has carried it out.
        if (!m_dropWatch.isActive() && !m_dac.isStreamRunning()) {
            settleStop();
            enter(NotePhase::Idle);
            m_poll.stop();
        }
        return;
    }
    // The note's tail has been played once this many silent buffers followed
    // it: one may be in the write, the queue holds the next ones, and what
    // the server has mixed ahead of the speaker (up to its latency, about the
    // queue's length again) is silence too. An abort flushes all of that, so
    // with less the release would lose its last milliseconds.
    // Only once the audio thread has taken the latest note: until then the
    // old note's last buffer may still mark a note over and count silence.
    followNote();
    const int tail = 2 * (int(std::max(options.numberOfBuffers, 2u)) + 1);
    if (m_phase.state() == NotePhase::Tail
        && m_silentFrames.load(std::memory_order_relaxed) >= tail * long(rta.bufferFrames))
        endNote();
    else
        pace();
}

void SessionStream::pace()
{
    // The release and the tail after it take longer than a held poll's wait:
    // the note's end is seen as soon as before.
    if (!m_poll.isActive() || m_poll.interval() == kIdlePollMs)
        return;
    const bool held
        = m_phase.state() == NotePhase::Sounding && !VoicePool::playing() && !ld(isKeyUp);
    const int ms = held ? (m_idles ? kHeldJackPollMs : kHeldPollMs) : kPollMs;
    if (m_poll.interval() != ms)
        m_poll.setInterval(ms);
}

void SessionStream::enter(NotePhase::State next)
{
    if (!m_phase.enter(next))
        return;
    emit phaseChanged(next);
}

void SessionStream::followNote()
{
    // Only once the audio thread has taken the latest note: until then the
    // newest buffers are the old note's, whose last one may still mark a
    // note over.
    const unsigned int serial = m_noteSerial.load(std::memory_order_relaxed);
    if (!m_phase.renders() || m_takenSerial.load(std::memory_order_acquire) != serial)
        return;
    if (m_phase.state() == NotePhase::Starting)
        enter(NotePhase::Sounding);
    NotePosition::Buffer newest;
    if (notePosition.latest(&newest, 1) != 1 || newest.note != serial)
        return;
    if (newest.stage == 3 && m_phase.state() == NotePhase::Sounding)
        enter(NotePhase::Released);
    if (newest.over)
        enter(NotePhase::Tail);
}

void SessionStream::endNote()
{
    if (idlesBetweenNotes()) {
        enter(NotePhase::Idle);
        m_poll.start(kIdlePollMs);
        return;
    }
    // Nothing waits for it: the next note start finds it done or calls it
    // off; the poll sees it carried out.
    enter(NotePhase::Stopping);
    requestStop();
    m_poll.start(kIdlePollMs);
}

void SessionStream::closeAfterFault()
{
    m_follower.reset();
    close();
    std::cerr << "\nThe audio stream failed and has been closed; the next key press opens it "
                 "again.\n\n";
}

void SessionStream::renderBlock(double* out, unsigned int nFrames, RtAudioStreamStatus status)
{
    if (!m_idles) {
        renderPiece(out, nFrames, status);
        return;
    }
    // JACK: each MIDI event at its frame. Resampled, the buffer's frames are
    // the device's, not these: its events are played at this block's start.
    FrameMidi& midi = FrameMidi::session();
    unsigned int done = 0;
    do {
        midi.playUntil(m_resampler ? midi.frames() : done, *this);
        unsigned int next = m_resampler ? nFrames : std::min(midi.nextFrame(), nFrames);
        if (next <= done)
            next = nFrames; // waits while the GUI thread writes a note
        renderPiece(out + done, next - done, status);
        status = 0;
        done = next;
    } while (done < nFrames);
}

void SessionStream::endNoteWrite()
{
    // Only the GUI thread makes the serial odd or even again; the audio
    // thread leaves an odd one alone.
    const unsigned int serial = m_noteSerial.load(std::memory_order_relaxed);
    if (serial & 1u)
        m_noteSerial.store(serial + 1, std::memory_order_release);
}

bool SessionStream::mayStart() const
{
    return !(m_noteSerial.load(std::memory_order_acquire) & 1u);
}

void SessionStream::started()
{
    // A new serial, as a press of the GUI thread's makes: the next piece
    // takes the note from its attack. Refused only if the GUI thread began a
    // note of its own just now, which then supersedes this one.
    unsigned int serial = m_noteSerial.load(std::memory_order_acquire);
    if (!(serial & 1u)
        && m_noteSerial.compare_exchange_strong(serial, serial + 2, std::memory_order_acq_rel))
        m_phase.startFromAudio();
}

void SessionStream::followAudioNote()
{
    if (!FrameMidi::session().takeStarted() || !m_phase.renders())
        return;
    emit phaseChanged(m_phase.state());
    m_poll.start(kPollMs);
    emit audioNoteStarted();
}

void SessionStream::renderPiece(double* out, unsigned int nFrames, RtAudioStreamStatus status)
{
    const unsigned int serial = m_noteSerial.load(std::memory_order_acquire);
    if (serial & 1u) {
        // The GUI thread is writing a new note: neither the old nor the new.
        std::memset(out, 0, nFrames * sizeof(double));
        return;
    }
    if (serial != m_seenSerial) {
        // The new note's first buffer. The renderer may have written the
        // amplitude and the stage of the old note after the GUI thread had
        // reset them; the new note starts at 0 in its attack all the same.
        m_seenSerial = serial;
        st(envAmp, 0.0);
        st(adsrState, 0);
        st(isNoteOver, false);
        m_noteFrames.store(0, std::memory_order_relaxed);
        m_silentFrames.store(0, std::memory_order_relaxed);
        m_takenSerial.store(serial, std::memory_order_release);
    }
    if (!m_phase.renders()) {
        std::memset(out, 0, nFrames * sizeof(double));
        return;
    }
    // The renderer's 1 (the note is over, the buffer silent) is not handed
    // to the library: its own stop would race with the next key press.
    VoicePool* pool = VoicePool::playing();
    if ((pool ? pool->render(out, nFrames, status)
              : MainWindow::sineADSRCallback(out, nullptr, nFrames, 0, status, nullptr))
        == 1)
        m_silentFrames.store(m_silentFrames.load(std::memory_order_relaxed) + long(nFrames),
            std::memory_order_relaxed);
    else
        m_noteFrames.store(m_noteFrames.load(std::memory_order_relaxed) + long(nFrames),
            std::memory_order_relaxed);
}

void SessionStream::renderResampled(void* self, double* block, unsigned int frames)
{
    auto* stream = static_cast<SessionStream*>(self);
    stream->renderBlock(block, frames, stream->m_pendingStatus);
    stream->m_pendingStatus = 0;
    stream->m_renderedInPull += frames;
}

int SessionStream::callback(void* outputBuffer, void* /*inputBuffer*/, unsigned int nFrames,
    double /*streamTime*/, RtAudioStreamStatus status, void* userData)
{
    if (streamAbandoned.load(std::memory_order_acquire)) {
        std::memset(outputBuffer, 0, nFrames * sizeof(double));
        return 2;
    }
    auto* self = static_cast<SessionStream*>(userData);
    countStreamCallback();
    self->m_lastCallNs.store(nowNs(), std::memory_order_relaxed);
    double* out = static_cast<double*>(outputBuffer);
    int asked = kStopAsked;
    if (self->m_stopRequest.compare_exchange_strong(
            asked, kStopTaken, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        std::memset(out, 0, nFrames * self->m_channels * sizeof(double));
        return 2;
    }
    if (streamFailed()) {
        std::memset(out, 0, nFrames * self->m_channels * sizeof(double));
        // RtAudio's ALSA back end loops on its own thread; a dead device
        // fails each write at once, so the loop would spin. On 2 the back end
        // stops the stream (the PulseAudio one feeds the server no more) and
        // waits until the GUI thread closes it. JACK's and PulseAudio's
        // callbacks come at the server's request and never spin, but a
        // stopped stream is what the close expects.
        return self->idlesBetweenNotes() ? 0 : 2;
    }
    // For the playhead: which buffer this was, and where the renderer is, in
    // the renderer's frames. Resampled, the renderer runs ahead of what the
    // device takes by what the resampler holds, which varies from call to
    // call; a call that took its output from what was held made no buffer.
    if (self->m_resampler) {
        self->m_pendingStatus = status;
        self->m_renderedInPull = 0;
        self->m_resampler->pull(out, nFrames, &SessionStream::renderResampled, self);
        self->m_resamplerLead.store(self->m_resampler->latency() * kSampleRate / self->m_deviceRate,
            std::memory_order_relaxed);
        if (self->m_renderedInPull > 0)
            publishPositions(self->m_seenSerial, self->m_renderedInPull);
    } else {
        self->renderBlock(out, nFrames, status);
        publishPositions(self->m_seenSerial, nFrames);
    }
    // Non-interleaved: each further channel is a copy of the first.
    for (unsigned int c = 1; c < self->m_channels; c++)
        std::memcpy(out + c * nFrames, out, nFrames * sizeof(double));
    return 0;
}
