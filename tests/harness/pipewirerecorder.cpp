// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipewirerecorder.h"

#include "harness.h"
#include "pipewireserver.h"

#include <cstring>

namespace harness {

namespace {
// Captures what a sink plays by running parec as a child process and turning its raw bytes into
// one float vector per channel. start() launches the child and waits for the first samples; stop()
// ends it and splits all it delivered into channels. The server object is held by reference, so it
// must outlive the recorder.
constexpr int kChannels = 2;
}

PipeWireRecorder::PipeWireRecorder(
    const PipeWireServer& server, int latencyMs, const QString& source)
    : m_server(server)
    , m_latencyMs(latencyMs)
    , m_source(source.isEmpty() ? server.monitorName() : source)
{
}

PipeWireRecorder::~PipeWireRecorder()
{
    if (m_parec.state() != QProcess::NotRunning) {
        m_parec.kill();
        m_parec.waitForFinished();
    }
}

bool PipeWireRecorder::start()
{
    m_parec.setProcessEnvironment(m_server.pulseEnvironment());
    m_parec.setStandardErrorFile(QProcess::nullDevice());
    m_parec.start("parec",
        { "-d", m_source, "--raw", "--format=float32le", "--channels=" + QString::number(kChannels),
            "--rate=" + QString::number(m_server.rate()),
            "--latency-msec=" + QString::number(m_latencyMs) });
    if (!m_parec.waitForStarted(5000))
        return false;
    // Ten milliseconds of sound in bytes: at 48000 Hz, 480 frames of two 4-byte samples make 3840.
    const qint64 tenMs = qint64(m_server.rate() / 100) * kChannels * qint64(sizeof(float));
    return waitUntil([&] { return m_parec.bytesAvailable() >= tenMs; }, 10000);
}

std::vector<std::vector<float>> PipeWireRecorder::stop()
{
    QByteArray data = m_parec.readAllStandardOutput();
    m_parec.terminate();
    m_parec.waitForFinished(5000);
    // Read again after the end: parec may have written more since the first read.
    data += m_parec.readAllStandardOutput();
    // The division drops an incomplete last frame: 8004 bytes give 1000 frames of 8 bytes.
    const size_t frames = size_t(data.size()) / (kChannels * sizeof(float));
    std::vector<float> interleaved(frames * kChannels);
    std::memcpy(interleaved.data(), data.constData(), interleaved.size() * sizeof(float));
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(frames));
    for (size_t i = 0; i < frames; i++)
        for (size_t c = 0; c < size_t(kChannels); c++)
            out[c][i] = interleaved[i * kChannels + c];
    return out;
}

} // namespace harness
