// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SESSIONSTREAM_H
#define SESSIONSTREAM_H

#include <QObject>
#include <QTimer>

#include <RtAudio.h>

#include "audio/framemidi.h"
#include "audio/notephase.h"
#include "audio/outputchoice.h"
#include "synth/constants.h"

#include <atomic>
#include <memory>
#include <vector>

class JackOutputFollower;
class Resampler;

// The one output stream of the session. It is opened at start-up and kept for
// every note: a new stream (or, on JACK, a new client) per note made the
// sound servers reconfigure their graph at every key press, which other
// programs hear and which cost tens of milliseconds.
//
// The renderer's request to stop after a note never reaches the library: the
// wrapper around it plays the renderer's silent buffer and carries on, and
// the GUI thread, polling while the stream runs, stops the stream itself once
// the note's tail has been played. Every start, stop, abort and close happens
// on the GUI thread, so no stop can race with a key press.
class SessionStream : public QObject, private FrameMidi::Stream {
    Q_OBJECT

public:
    explicit SessionStream(RtAudio& dac, QObject* parent = nullptr);
    ~SessionStream() override;

    // The back end to construct the window's RtAudio for, before any stream:
    // the first that can play (RtAudio's own choice would probe PulseAudio
    // even where that crashes it). The choices are kept for the first open.
    static RtAudio::Api firstApi();
    // Whether any back end can play at all.
    bool hasOutput();

    // Opens the stream, stopped, on the first back end whose stream opens:
    // one that refuses (JACK at another rate, a server whose sink takes no
    // PCM) falls through to the next. False (after reporting why) if none.
    bool open();
    void close();
    // The close at the program's end; a stream whose server does not answer
    // is left to it rather than waited for.
    void closeForExit();
    // The output wanted has changed (OutputSelection): the stream is opened
    // anew now if no note sounds, else at the next note start.
    void reopenForSelection();
    // What the open stream plays on; nullptr while none is open.
    const OutputChoice* openChoice() const;

    // A note start is two steps around the voice-state writes of the GUI
    // thread: the audio thread renders silence between them, so it never
    // plays a half-written note, and takes the new note from its next buffer.
    void beginNote();
    void startNote();
    // A note joins the voice pool's sound: the stream runs, nothing waits.
    void addVoice();
    // The key is up and the renderer has marked the note over.
    void noteOver();
    // The key is up, the note not over yet: its release is followed at
    // display rate.
    void keyUp();
    // The Stop button: silent at once, the voice state left where it is.
    void stop();

    // Frames the renderer has made for the sounding note since it started,
    // at 44100 Hz; the stage it is in. Readable on the GUI thread at any time.
    long noteFrames() const { return m_noteFrames.load(std::memory_order_relaxed); }
    // Where the note's life is; it sounds from its start until a stop is asked.
    NotePhase::State phase() const { return m_phase.state(); }
    bool isSounding() const { return m_phase.renders(); }

    // Whether the back end keeps running between notes (JACK: deactivating a
    // client disconnects its ports and changes the server's graph).
    bool idlesBetweenNotes() const;
    // Renderer frames (44100 Hz) from a buffer made to its first frame
    // heard: what the device and the server add, and what a resampler
    // holds. The playhead places the note by it.
    double latencyFrames() const;
    // Whether the audio thread may be in the middle of a buffer: the GUI
    // thread then leaves the running amplitude alone (the new note's first
    // buffer starts it from 0 itself), since the old note's buffer reads it
    // at every sample.
    bool mayRender() const;

    static int callback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
        double streamTime, RtAudioStreamStatus status, void* userData);

signals:
    // A stream was opened or closed: what plays, and how, may differ.
    void outputChanged();
    // The note's life moved on.
    void phaseChanged(NotePhase::State phase);
    // The JACK stream's MIDI started a note on the audio thread.
    void audioNoteStarted();

private:
    // Starts the open stream; one the library cannot start is opened anew.
    bool start();
    void startLibraryStream();
    void poll();
    // Moves the note's life on; every change of phase goes through here.
    void enter(NotePhase::State next);
    // What the audio thread's record says of the latest note: taken, in its
    // release, over.
    void followNote();
    // The poll's pace for the note that sounds.
    void pace();
    void endNote();
    // Stops a running stream and drops what it has queued: from the
    // library's own thread (ALSA), or at once where the back end's own stop
    // does that (stopsAtOnce, audiostream.h).
    void requestStop();
    // Drops what the server has queued without the GUI thread waiting for
    // the library's thread: that thread stops the stream at its next buffer
    // (which drops the queue), and the drop's watch starts it again for a
    // note that sounds by then. A back end that stops at once is started
    // again at once.
    void dropQueue();
    void watchDrop();
    // Waits up to `ms` for a drop under way to be done; false if it is not.
    bool finishDrop(qint64 ms);
    // A running stream whose callback has not come for a long while.
    bool unanswered() const;
    // Calls off a stop asked of the library's thread, or waits for one taken.
    void settleStop();
    // That many periods of the device, in milliseconds, and 5 more.
    qint64 periodsMs(int periods) const;
    void closeAfterFault();
    // The renderer's buffer; on JACK split at the MIDI events due in it.
    void renderBlock(double* out, unsigned int nFrames, RtAudioStreamStatus status);
    void renderPiece(double* out, unsigned int nFrames, RtAudioStreamStatus status);
    // The GUI thread's note is written: the serial even again.
    void endNoteWrite();
    // FrameMidi's, on the audio thread.
    bool mayStart() const override;
    void started() override;
    // GUI thread: what the audio thread's MIDI started.
    void followAudioNote();
    static void renderResampled(void* self, double* block, unsigned int frames);
    bool openOn(const OutputChoice& choice);
    // JACK: the ports follow the default output (JackOutputFollower).
    void followOutput();

    RtAudio& m_dac;
    QTimer m_poll;
    QTimer m_dropWatch;
    unsigned int m_channels = 1;
    unsigned int m_deviceRate = kSampleRate;
    bool m_idles = false;
    // The back end's own stop, from the GUI thread, drops the queue at once
    // and undoes no later start.
    bool m_stopsAtOnce = false;
    std::unique_ptr<Resampler> m_resampler;
    OutputChoice m_choice {};
    std::unique_ptr<JackOutputFollower> m_follower;
    bool m_reopenPending = false;
    RtAudioStreamStatus m_pendingStatus = 0;

    // Odd while the GUI thread writes a new note's voice state.
    std::atomic<unsigned int> m_noteSerial { 0 };
    NotePhase m_phase;
    std::atomic<long> m_noteFrames { 0 };
    // Frames rendered silent since the renderer marked the note over (a
    // resampled stream renders in blocks smaller than the stream's buffer).
    std::atomic<long> m_silentFrames { 0 };
    // The serial of the note whose first buffer the audio thread has made.
    std::atomic<unsigned int> m_takenSerial { 0 };
    // A stop asked of the library's thread: kStopAsked by the GUI thread,
    // kStopTaken once the callback has returned 2 for it.
    std::atomic<int> m_stopRequest { 0 };
    double deviceLatency();
    // GUI thread: the device's part of the latency, in renderer frames.
    double m_deviceLatency = 0;
    // Renderer frames the resampler holds ahead of the device, after the
    // last call.
    std::atomic<double> m_resamplerLead { 0 };
    // Audio thread only: renderer frames made in the current pull.
    unsigned int m_renderedInPull = 0;
    // When the callback last came, steady clock nanoseconds.
    std::atomic<qint64> m_lastCallNs { 0 };
    // The last note start found the library's thread holding the note before
    // it untaken.
    bool m_unanswered = false;
    // Audio thread only.
    unsigned int m_seenSerial = 0;
};

#endif // SESSIONSTREAM_H
