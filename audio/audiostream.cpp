// SPDX-License-Identifier: GPL-3.0-or-later
#include "audiostream.h"

#include "app/mainwindow.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

// Defined in this order: options exists before the RTA constructor writes
// its flags, and oParams is constant-initialised before either.
RtAudio::StreamParameters oParams;
RtAudio::StreamOptions options;
RTA rta;
unsigned int streamBuffers = 3;

RTA::RTA()
    : channels(1)
    , bufferFrames(512)
    , sampleRate(44100)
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

// The stream whose library threads may report a fault. GUI thread only.
RtAudio* faultStream = nullptr;

// Set by the first fault reported from a library thread; cleared when the
// GUI thread opens a new stream. It keeps a dead server (whose writes fail
// at once, tens of thousands of times a second) from flooding the console
// and from queueing more than one close.
std::atomic<bool> faultPending { false };

bool isBenignLibraryThreadReport(RtAudioError::Type type, const std::string& text)
{
    // The self-stop at the end of a note can find the stream already stopped
    // by the GUI thread: nothing is wrong then.
    return type == RtAudioError::WARNING && text.find("already stopped") != std::string::npos;
}

void report(const std::string& text)
{
    std::cout << "in errorCallback" << std::endl;
    std::cerr << '\n' << text << "\n\n";
}

void closeFaultedStream()
{
    if (!faultPending.load(std::memory_order_relaxed) || faultStream == nullptr)
        return;
    closeStreamSafely(*faultStream);
    std::cerr << "\nThe audio stream failed and has been closed; the next key press opens it "
                 "again.\n\n";
}

} // namespace

void errorCallback(RtAudioError::Type type, const std::string& errorText)
{
    if (std::this_thread::get_id() != guiThread) {
        // A throw here would end the process: nothing of ours is on this
        // stack to catch it. Report, and let the GUI thread close the stream.
        if (isBenignLibraryThreadReport(type, errorText)) {
            report(errorText);
            return;
        }
        if (faultPending.exchange(true, std::memory_order_relaxed))
            return;
        report(errorText);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, closeFaultedStream, Qt::QueuedConnection);
        return;
    }

    if (type == RtAudioError::WARNING) {
        report(errorText);
        return;
    }
    std::cout << "in errorCallback" << std::endl;
    throw RtAudioError(errorText, type);
}

bool openOutputStream(RtAudio& dac)
{
    options.numberOfBuffers = streamBuffers;
    try {
        dac.openStream(&oParams, nullptr, RTAUDIO_FLOAT64, rta.sampleRate, &rta.bufferFrames,
            &MainWindow::sineADSRCallback, nullptr, &options, errorCallback);
    } catch (RtAudioError& e) {
        e.printMessage();
        if (dac.isStreamOpen())
            dac.closeStream();
        return false;
    }
    faultStream = &dac;
    faultPending.store(false, std::memory_order_relaxed);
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

void closeStreamSafely(RtAudio& dac)
{
    if (faultStream == &dac)
        faultStream = nullptr;
    onOpenStream(dac, [&] { dac.closeStream(); });
}

void MainWindow::open_dac_stream()
{
    if (dac.isStreamOpen())
        return;
    if (dac.getDeviceCount() == 0) {
        std::cout << "\nNo audio devices found!\n";
        exit(1);
    }
    dac.showWarnings(true);
    if (rta.device == 0)
        oParams.deviceId = dac.getDefaultOutputDevice();
    openOutputStream(dac);
    QCoreApplication::processEvents();
}
