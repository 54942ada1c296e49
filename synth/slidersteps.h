// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SLIDERSTEPS_H
#define SLIDERSTEPS_H

// What one step of the form's sliders is worth: the attack, decay and
// release sliders step in 10 ms, the sustain level and volume in hundredths.
constexpr int kMsPerStep = 10;
constexpr double kLevelPerStep = 0.01;

#endif // SLIDERSTEPS_H
