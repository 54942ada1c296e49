// SPDX-License-Identifier: GPL-3.0-or-later
#include "steadytone.h"

#include "harness.h"

#include <QFile>

#include <cmath>
#include <vector>

namespace harness {

SteadyTone::SteadyTone(const QProcessEnvironment& env)
    : SteadyTone(env, Options())
{
}

SteadyTone::SteadyTone(const QProcessEnvironment& env, const Options& options)
    : m_env(env)
    , m_options(options)
{
}

SteadyTone::~SteadyTone()
{
    stop();
}

bool SteadyTone::isPlaying() const
{
    // Looks at the process alone: a pacat that runs but whose stream the server has not listed yet
    // counts as playing. start() adds that check.
    return m_pacat.state() == QProcess::Running;
}

bool SteadyTone::start()
{
    // A second call leaves a running tone as it is; once the tone has ended or been stopped, a
    // call writes the file and plays it again.
    if (isPlaying())
        return true;
    // The whole tone as one file: pacat reads it at the sink's pace, and
    // nothing in the test has to keep feeding it.
    const double right
        = m_options.rightFrequency > 0 ? m_options.rightFrequency : m_options.frequency;
    // At the default options 30 s x 48000 gives 1440000 frames, so 2880000 interleaved floats and
    // a file of 11520000 bytes.
    const size_t frames = size_t(m_options.seconds * m_options.rate);
    std::vector<float> samples(2 * frames);
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < frames; i++) {
        // Time comes from the frame index rather than from a running sum, so rounding errors do
        // not pile up into a phase drift over a long tone.
        const double t = double(i) / m_options.rate;
        samples[2 * i] = float(m_options.amplitude * std::sin(2 * pi * m_options.frequency * t));
        samples[2 * i + 1] = float(m_options.amplitude * std::sin(2 * pi * right * t));
    }
    const QString path = m_dir.filePath("tone.raw");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char*>(samples.data()),
               qint64(samples.size() * sizeof(float)))
            != qint64(samples.size() * sizeof(float)))
        return false;
    // Writes out what QFile still buffers, before pacat opens the same path.
    file.close();

    m_pacat.setProcessEnvironment(m_env);
    m_pacat.setStandardInputFile(path);
    m_pacat.setStandardOutputFile(QProcess::nullDevice());
    m_pacat.setStandardErrorFile(QProcess::nullDevice());
    m_pacat.start("pacat",
        { "--playback", "--raw", "--format=float32le", "--channels=2",
            "--rate=" + QString::number(m_options.rate),
            "--latency-msec=" + QString::number(m_options.latencyMs), "--client-name=steady-tone",
            "--stream-name=steady-tone" });
    if (!m_pacat.waitForStarted(5000))
        return false;
    return waitUntil(
               [&] {
                   // A pacat that has exited will never be listed, so the wait ends at once; the
                   // isPlaying() after it turns that into a false result.
                   if (!isPlaying())
                       return true;
                   const QString inputs = QString::fromLocal8Bit(
                       runTool("pactl", { "list", "sink-inputs" }, m_env, 2000));
                   return inputs.contains("steady-tone") && inputs.contains("Corked: no");
               },
               10000)
        && isPlaying();
}

void SteadyTone::stop()
{
    if (m_pacat.state() != QProcess::NotRunning) {
        // Waiting after the kill lets the state reach NotRunning, so that start() can be called
        // again.
        m_pacat.kill();
        m_pacat.waitForFinished(5000);
    }
}

} // namespace harness
