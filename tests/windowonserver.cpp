// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowonserver.h"

#include "testaccess.h"

#include "audio/outputselection.h"

#include <QtTest>

namespace {

// ADSR_TEST_OUTPUT=alsa: the window plays through RtAudio's ALSA back end,
// whose "default" PCM ALSA's PulseAudio plugin sends to the private server.
bool throughAlsa(const harness::PulseServer& server)
{
    if (qEnvironmentVariable("ADSR_TEST_OUTPUT") != QLatin1String("alsa"))
        return false;
    // Static, so the directory and the file in it outlive this call: ALSA reads the configuration
    // by path later, when a device is opened.
    static QTemporaryDir dir;
    QFile conf(dir.filePath("asound.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    // The "!" makes each definition replace an earlier "default" instead of merging with it.
    conf.write(QString("pcm.!default { type pulse server \"%1\" }\n"
                       "ctl.!default { type pulse server \"%1\" }\n")
                   .arg(server.address())
                   .toUtf8());
    conf.close();
    qputenv("ALSA_CONFIG_PATH", conf.fileName().toLocal8Bit());
    OutputSelection::session().setForThisRun(QStringLiteral("alsa"));
    return true;
}

} // namespace

bool showWindowOnPrivateServer(const QString& name, std::unique_ptr<harness::PulseServer>& server,
    std::unique_ptr<MainWindow>& window)
{
    server = std::make_unique<harness::PulseServer>(name);
    if (!server->start() || !server->startSilentClient())
        return false;
    // The environment has to be in place before the window is built, since its stream is already
    // expected to be open below.
    server->applyToThisProcess();
    const bool alsa = throughAlsa(*server);
    window = std::make_unique<MainWindow>();
    window->show();
    RtAudio& dac = MainWindowTestAccess::dac(*window);
    // The comparison fails both ways: ALSA asked for but another back end opened, or ALSA opened
    // without being asked for.
    return QTest::qWaitForWindowExposed(window.get()) && dac.isStreamOpen()
        && (dac.getCurrentApi() == RtAudio::LINUX_ALSA) == alsa;
}
