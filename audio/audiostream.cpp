// SPDX-License-Identifier: GPL-3.0-or-later
#include "audiostream.h"
#include "synth/constants.h"

#include "app/mainwindow.h"
#include "app/startuperrors.h"
#include "audio/alsabackend.h"
#include "audio/jackbackend.h"
#include "audio/pulsebackend.h"
#include "audio/sessionstream.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

// Defined in this order: options exists before the RTA constructor writes
// its flags, and oParams is constant-initialised before either.
RtAudio::StreamParameters oParams;
RtAudio::StreamOptions options;
RTA rta;
unsigned int streamBuffers = kQueueBuffers;

RTA::RTA()
    : channels(1)
    , bufferFrames(kBufferFrames)
    , sampleRate(kSampleRate)
    , device(0)
    , firstChannel(0)
{
    oParams.deviceId = device;
    oParams.nChannels = channels;
    oParams.firstChannel = firstChannel;
    options.flags = 13; // non-interleaved, hog device, real-time scheduling
}

namespace {

// Static initialisation runs on the thread that later runs main.
const std::thread::id guiThread = std::this_thread::get_id();

// Set by the first failure reported from a library thread; cleared when the
// GUI thread opens a stream. A dead server fails every write at once, tens of
// thousands of times a second: the flag keeps that to one report.
std::atomic<bool> faultPending { false };

// An underrun is not a failure: the ALSA back end recovers from it by itself.
// Underruns on this many consecutive buffers (about 0.1 s) are a device that
// no longer plays.
constexpr long kUnderrunsThatFail = 8;
std::atomic<long> callbacks { 0 };
std::atomic<long> lastUnderrunAt { -2 };
std::atomic<long> underrunRun { 0 };

// GUI thread only.
std::string lastOpenError;

bool isBenignLibraryThreadReport(RtAudioError::Type type, const std::string& text)
{
    // A stop from the library's own thread can find the stream already
    // stopped by the GUI thread: nothing is wrong then.
    return type == RtAudioError::WARNING && text.find("already stopped") != std::string::npos;
}

bool isUnderrun(RtAudioError::Type type, const std::string& text)
{
    return type == RtAudioError::WARNING && text.find("underrun") != std::string::npos;
}

// Counts an underrun; true once they have run on for too many buffers.
bool underrunsPersist()
{
    const long now = callbacks.load(std::memory_order_relaxed);
    const long last = lastUnderrunAt.exchange(now, std::memory_order_relaxed);
    const long run = now - last <= 1 ? underrunRun.load(std::memory_order_relaxed) + 1 : 1;
    underrunRun.store(run, std::memory_order_relaxed);
    return run >= kUnderrunsThatFail;
}

void report(const std::string& text)
{
    std::cout << "in errorCallback" << std::endl;
    std::cerr << '\n' << text << "\n\n";
}

} // namespace

bool streamFailed()
{
    return faultPending.load(std::memory_order_relaxed);
}

void countStreamCallback()
{
    callbacks.store(callbacks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void errorCallback(RtAudioError::Type type, const std::string& errorText)
{
    if (std::this_thread::get_id() != guiThread) {
        if (isBenignLibraryThreadReport(type, errorText)
            || (isUnderrun(type, errorText) && !underrunsPersist())) {
            report(errorText);
            return;
        }
        // The stream wrapper sees the flag at its next call and parks the
        // library's thread; the GUI thread closes the stream.
        if (faultPending.exchange(true, std::memory_order_relaxed))
            return;
        report(errorText);
        return;
    }
    report(errorText);
}

const std::string& streamOpenError()
{
    return lastOpenError;
}

bool openOutputStream(
    RtAudio& dac, RtAudioCallback callback, void* userData, unsigned int deviceRate)
{
    options.numberOfBuffers = streamBuffers;
    try {
        dac.openStream(&oParams, nullptr, RTAUDIO_FLOAT64, deviceRate, &rta.bufferFrames, callback,
            userData, &options, errorCallback);
    } catch (RtAudioError& e) {
        e.printMessage();
        lastOpenError = e.getMessage();
        if (dac.isStreamOpen())
            dac.closeStream();
        return false;
    }
    faultPending.store(false, std::memory_order_relaxed);
    underrunRun.store(0, std::memory_order_relaxed);
    return true;
}

namespace {

// Runs one stream operation on an open stream; with none open, nothing.
template <typename Operation> void onOpenStream(RtAudio& dac, Operation operation)
{
    if (!dac.isStreamOpen())
        return;
    try {
        operation();
    } catch (RtAudioError& e) {
        e.printMessage();
    }
}

} // namespace

void startStreamSafely(RtAudio& dac)
{
    onOpenStream(dac, [&] { dac.startStream(); });
}

void stopStreamSafely(RtAudio& dac)
{
    onOpenStream(dac, [&] { dac.stopStream(); });
}

void abortStreamSafely(RtAudio& dac)
{
    onOpenStream(dac, [&] { dac.abortStream(); });
}

void BackEndSlot::replace(RtAudio& audio, RtApi* api)
{
    RtApi* RtAudio::*slot = &BackEndSlot::rtapi_;
    delete (audio.*slot);
    audio.*slot = api;
}

bool hasOwnBackEnd(RtAudio::Api api)
{
    return api == RtAudio::UNIX_JACK || api == RtAudio::LINUX_PULSE || api == RtAudio::LINUX_ALSA;
}

void installOwnBackEnd(RtAudio& dac)
{
    if (dac.getCurrentApi() == RtAudio::UNIX_JACK)
        JackAudio::install(dac);
    else if (dac.getCurrentApi() == RtAudio::LINUX_PULSE)
        PulseAudioOutput::install(dac);
    else if (dac.getCurrentApi() == RtAudio::LINUX_ALSA)
        AlsaOutput::install(dac);
}

bool stopsAtOnce(RtAudio& dac)
{
    return PulseAudioOutput::installedIn(dac);
}

void closeStreamSafely(RtAudio& dac)
{
    onOpenStream(dac, [&] { dac.closeStream(); });
}

void MainWindow::open_dac_stream()
{
    if (dac.isStreamOpen())
        return;
    // Asked of each back end's own library: RtAudio's count would probe a
    // PulseAudio server without a sink, which crashes it.
    if (!stream->hasOutput()) {
        std::cout << "\nNo audio devices found!\n";
        StartupErrors::fatal(tr("No audio devices found!\n\nNo sound server (PipeWire, "
                                "PulseAudio, JACK) is running and there is no sound card. Start "
                                "the sound server, then start ADSR Synth again."));
    }
    dac.showWarnings(true);
    if (!stream->open()) {
        const QString why = QString::fromStdString(streamOpenError());
        StartupErrors::warning(this,
            tr("The sound output could not be opened%1\n\nThe window works, but stays silent; "
               "each key press tries to open the output again.")
                .arg(why.isEmpty() ? QStringLiteral(".") : QStringLiteral(":\n\n") + why));
    }
    QCoreApplication::processEvents();
}
