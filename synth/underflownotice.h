// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef UNDERFLOWNOTICE_H
#define UNDERFLOWNOTICE_H

#include <unistd.h>

// The line the audio thread prints when the device ran short before a
// buffer it then fills. Written straight to the standard output descriptor
// in one write(2): std::cout and stdio would take their lock on the audio
// thread (and wait for any other thread printing then). Nothing is buffered,
// so the line stands where it was written among lines flushed before it.
inline void announceUnderflow()
{
    static constexpr char kLine[] = "Stream underflow detected!\n";
    const ssize_t written = ::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    (void)written; // a closed or full output loses the line, nothing else
}

#endif // UNDERFLOWNOTICE_H
