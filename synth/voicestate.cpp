// SPDX-License-Identifier: GPL-3.0-or-later
#include "voicestate.h"

// Defines the voice variables with their starting values: the key is up and the holder token is 0,
// so no note counts as held until a start stores its own token.
std::atomic<bool> isKeyUp { true };
std::atomic<double> lvlS { 0.25 };
std::atomic<double> freq { 261.63 };
std::atomic<double> envAmp { 1.0 }; // the window constructor sets it to 0
std::atomic<double> sliderVolume { 0.5 };
std::atomic<int> adsrState { 0 };
std::atomic<bool> isNoteOver { false };
std::atomic<double> attackInc { 0 };
std::atomic<double> decayInc { 0 };
std::atomic<double> releaseInc { 0 };
std::atomic<std::uint64_t> noteHolder { 0 };

int msA = 500;
int msD = 500;
int msR = 500;
int sampEndA = 0;
int sampEndD = 0;
int sampLenR = 0;
std::vector<double> venv;
