// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STEADYTONE_H
#define STEADYTONE_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace harness {

// Another program's sound: pacat playing a steady stereo sine into the
// default sink of a PulseAudio server (pipewire-pulse, say). A test records it beside the program
// and scans it with findGlitches() for what the program's stream did to it.
class SteadyTone {
public:
    struct Options {
        unsigned rate = 48000;
        double frequency = 1000; // left; whole periods per second loop cleanly
        double rightFrequency = 0; // 0: the same as the left
        double amplitude = 0.25;
        double seconds = 30;
        // A music player's buffer: long enough that a busy machine cannot
        // starve pacat itself, so every glitch is the server's doing.
        int latencyMs = 200;
    };

    explicit SteadyTone(const QProcessEnvironment& env);
    SteadyTone(const QProcessEnvironment& env, const Options& options);
    ~SteadyTone();

    // Returns once the server lists the tone's stream as playing.
    bool start();
    void stop();
    bool isPlaying() const;
    const Options& options() const { return m_options; }

private:
    QProcessEnvironment m_env;
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_pacat;
};

} // namespace harness

#endif // STEADYTONE_H
