// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WINDOWONSERVER_H
#define WINDOWONSERVER_H

#include "app/mainwindow.h"
#include "harness/harness.h"

#include <QString>

#include <memory>

// A private PulseAudio server with its null sink held at low latency, this
// process its client, and the window shown and exposed on it with its stream
// open. False if any step fails.
bool showWindowOnPrivateServer(const QString& name, std::unique_ptr<harness::PulseServer>& server,
    std::unique_ptr<MainWindow>& window);

#endif // WINDOWONSERVER_H
