// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsequeue.h"

#include "synth/constants.h"

#include <QString>

namespace {

const char* const kVariable = "PULSE_LATENCY_MSEC";

// Whole milliseconds: libpulse reads the variable as an integer.
constexpr unsigned int kOwnMs = kPulseQueueFrames * 1000 / kSampleRate;
static_assert(kOwnMs > 0, "a queue of at least a millisecond");

// What the last open asked for, in frames.
unsigned int askedFrames = kQueueBuffers * kBufferFrames;

// libpulse turns the time into whole frames, rounding down.
unsigned int framesOf(unsigned int ms)
{
    return unsigned(qulonglong(ms) * kSampleRate / 1000);
}

} // namespace

PulseQueue::PulseQueue()
{
    if (!qEnvironmentVariableIsSet(kVariable)) {
        m_set = qputenv(kVariable, QByteArray::number(kOwnMs));
        askedFrames = framesOf(kOwnMs);
        return;
    }
    // The user's own; one libpulse cannot read leaves the library's buffer
    // attributes in force.
    bool ok = false;
    const unsigned int ms = qEnvironmentVariable(kVariable).toUInt(&ok);
    askedFrames = ok && ms > 0 ? framesOf(ms) : kQueueBuffers * kBufferFrames;
}

PulseQueue::~PulseQueue()
{
    if (m_set)
        qunsetenv(kVariable);
}

unsigned int PulseQueue::frames()
{
    return askedFrames;
}
