// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulsequeue.h"

#include "synth/constants.h"

#include <QString>

namespace {

const char* const kVariable = "PULSE_LATENCY_MSEC";

// Whether the user set the variable before the program started, and the
// milliseconds it asks for (0: a value libpulse ignores).
struct UsersOwn {
    bool set = false;
    unsigned int ms = 0;
};

const UsersOwn& usersOwn()
{
    static const UsersOwn own = [] {
        UsersOwn o;
        o.set = qEnvironmentVariableIsSet(kVariable);
        bool ok = false;
        const unsigned int value = qEnvironmentVariable(kVariable).toUInt(&ok);
        o.ms = ok ? value : 0u;
        return o;
    }();
    return own;
}

// Whole milliseconds: libpulse reads the variable as an integer.
constexpr unsigned int kOwnMs = kPulseQueueFrames * 1000 / kSampleRate;
static_assert(kOwnMs > 0, "a queue of at least a millisecond");

} // namespace

PulseQueue::PulseQueue()
{
    if (usersOwn().set)
        return;
    m_set = qputenv(kVariable, QByteArray::number(kOwnMs));
}

PulseQueue::~PulseQueue()
{
    if (m_set)
        qunsetenv(kVariable);
}

unsigned int PulseQueue::frames()
{
    const UsersOwn& own = usersOwn();
    // A value libpulse cannot read leaves the library's buffer attributes.
    if (own.set && own.ms == 0)
        return kQueueBuffers * kBufferFrames;
    const unsigned int ms = own.set ? own.ms : kOwnMs;
    // libpulse turns the time into whole frames, rounding down.
    return unsigned(qulonglong(ms) * kSampleRate / 1000);
}
