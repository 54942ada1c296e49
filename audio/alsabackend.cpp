// SPDX-License-Identifier: GPL-3.0-or-later
#include "alsabackend.h"

#include "audio/audiostream.h"

#include <atomic>

#include <unistd.h>

namespace {

class AlsaBackend : public RtApiAlsa {
public:
    void startStream() override
    {
        // GUI thread: the abort holds no lock the library's thread waits for.
        while (m_aborting.load(std::memory_order_acquire))
            usleep(100);
        RtApiAlsa::startStream();
    }

    void abortStream() override
    {
        // Set before the library marks the stream stopped: a start that sees
        // it stopped sees this too.
        m_aborting.store(true, std::memory_order_seq_cst);
        RtApiAlsa::abortStream();
        m_aborting.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> m_aborting { false };
};

} // namespace

void AlsaOutput::install(RtAudio& audio)
{
    BackEndSlot::replace(audio, new AlsaBackend);
}
