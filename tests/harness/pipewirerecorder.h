// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PIPEWIRERECORDER_H
#define PIPEWIRERECORDER_H

#include <QProcess>

#include <vector>

namespace harness {

class PipeWireServer;

// Records a sink's monitor (the null sink's, unless another source is named) through
// pipewire-pulse, in float32 stereo at the graph's rate: what a listener would hear, one vector per
// channel. parec runs at normal priority; with 100 ms to wake up in, a busy machine cannot make it
// lose samples (at 10 ms it did, with every core loaded), and the server keeps what parec has not
// read yet.
class PipeWireRecorder {
public:
    explicit PipeWireRecorder(
        const PipeWireServer& server, int latencyMs = 100, const QString& source = {});
    ~PipeWireRecorder();
    // Returns once the monitor's first samples have arrived.
    bool start();
    std::vector<std::vector<float>> stop();

private:
    const PipeWireServer& m_server;
    int m_latencyMs;
    QString m_source;
    QProcess m_parec;
};

} // namespace harness

#endif // PIPEWIRERECORDER_H
