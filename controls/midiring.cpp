// SPDX-License-Identifier: GPL-3.0-or-later
#include "midiring.h"

// Head and tail count on past kSize, and their difference is the number of messages waiting; each
// release store hands a finished slot to the other thread.
bool MidiRing::push(const Message& m)
{
    const unsigned head = m_head.load(std::memory_order_relaxed);
    if (head - m_tail.load(std::memory_order_acquire) == kSize)
        return false;
    m_slots[head % kSize] = m;
    m_head.store(head + 1, std::memory_order_release);
    return true;
}

bool MidiRing::pop(Message& m)
{
    const unsigned tail = m_tail.load(std::memory_order_relaxed);
    if (tail == m_head.load(std::memory_order_acquire))
        return false;
    m = m_slots[tail % kSize];
    // Stored after the copy, since push() may then overwrite the slot.
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}
