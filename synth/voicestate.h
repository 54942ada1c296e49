// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef VOICESTATE_H
#define VOICESTATE_H

#include <atomic>
#include <cstdint>
#include <vector>

// The one voice, as process-wide variables. The GUI thread and the audio
// thread share the atomics below without a lock: every access is a relaxed
// load or store of the whole value, and nothing relies on an ordering
// between two of them.
//
// Hidden: Qt builds everything position-independent, which would reach
// each of these through the GOT, an extra load per variable and sample in
// the renderer. They never leave the program, so they need no GOT entry.
#pragma GCC visibility push(hidden)
extern std::atomic<bool> isKeyUp;
extern std::atomic<double> lvlS;
extern std::atomic<double> freq;
extern std::atomic<double> envAmp;
extern std::atomic<double> sliderVolume;
extern std::atomic<int> adsrState; // 0 attack, 1 decay, 2 sustain, 3 release
extern std::atomic<bool> isNoteOver;
extern std::atomic<double> attackInc;
extern std::atomic<double> decayInc;
extern std::atomic<double> releaseInc;
// Who holds the one voice's note: the token of the note that started last,
// 0 once its holder let it go. Every start stores its token before it puts
// the key down; every release takes its own token away before it puts the
// key up; and the renderer takes the key as up only while nobody holds the
// note. So the GUI thread's inputs and the JACK stream's MIDI supersede one
// another without a lock, and a superseded holder's release does nothing.
extern std::atomic<std::uint64_t> noteHolder;

static_assert(std::atomic<bool>::is_always_lock_free, "bool atomics must be lock-free");
static_assert(std::atomic<int>::is_always_lock_free, "int atomics must be lock-free");
static_assert(std::atomic<double>::is_always_lock_free, "double atomics must be lock-free");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "64-bit atomics must be lock-free");

// GUI thread only.
extern int msA;
extern int msD;
extern int msR;
extern int sampEndA;
extern int sampEndD;
extern int sampLenR;
extern std::vector<double> venv;
#pragma GCC visibility pop

// Relaxed whole-value access, the only kind the shared variables get.
template <typename T> inline T ld(const std::atomic<T>& v)
{
    return v.load(std::memory_order_relaxed);
}

template <typename T, typename U> inline void st(std::atomic<T>& v, U value)
{
    v.store(static_cast<T>(value), std::memory_order_relaxed);
}

#endif // VOICESTATE_H
