// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLUGINCONTROLS_H
#define PLUGINCONTROLS_H

#include "synth/notesettings.h"

// The plugin's control ports as the window's settings: a host's float is
// taken to the nearest step of the window's control (10 ms, a hundredth, a
// whole voice or channel) and into its range, so that a value the window can
// set sounds as it does there.
struct PluginControls {
    NoteSettings note; // its note is unused: the host plays the notes
    int voices = 1;
    bool velocity = false;
    int channel = 0; // 0 every channel, 1 to 16 one

    // In the ports' order, from Attack on; a null port keeps the default.
    static PluginControls of(const float* const* ports);
    // The default of each port, as the Turtle states it.
    static float defaultOf(int port);
    bool operator==(const PluginControls& other) const;
    bool operator!=(const PluginControls& other) const { return !(*this == other); }
};

#endif // PLUGINCONTROLS_H
