// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIDIRING_H
#define MIDIRING_H

#include <array>
#include <atomic>

// MIDI messages from one thread that receives them to the GUI thread. The
// receiving thread may be JACK's real-time process thread: push() never
// allocates, locks or waits. One thread pushes, one pops.
class MidiRing {
public:
    using Message = std::array<unsigned char, 3>;

    // False when the GUI thread is this far behind: the message is dropped.
    bool push(const Message& m);
    bool pop(Message& m);

private:
    static constexpr unsigned kSize = 256;
    std::array<Message, kSize> m_slots {};
    std::atomic<unsigned> m_head { 0 };
    std::atomic<unsigned> m_tail { 0 };
};

#endif // MIDIRING_H
