// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipewireserver.h"

#include "harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace harness {

PipeWireServer::PipeWireServer(unsigned rate)
    : m_rate(rate)
{
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(m_dir.path()).mkpath("config/pipewire/pipewire.conf.d");
    // The graph at one rate only, and a sink that exists without hardware:
    // lingering, so it stays when its creator (the server itself) is idle,
    // and described, as a desktop's sinks are (RtAudio cannot take a sink
    // without a description; the program then leaves PulseAudio alone).
    QFile conf(m_dir.filePath("config/pipewire/pipewire.conf.d/10-null.conf"));
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write(QString("context.properties = { default.clock.rate = %1 "
                           "default.clock.allowed-rates = [ %1 ] }\n"
                           "context.objects = [ { factory = adapter args = %2 } ]\n")
                       .arg(m_rate)
                       .arg(sinkProperties(sinkName(), sinkDescription()))
                       .toUtf8());
    }
    QFile client(m_dir.filePath("client.conf"));
    if (client.open(QIODevice::WriteOnly))
        client.write("autospawn = no\n");
}

QString PipeWireServer::sinkProperties(const QString& name, const QString& description) const
{
    return QString("{ factory.name = support.null-audio-sink node.name = \"%1\" "
                   "node.description = \"%2\" media.class = \"Audio/Sink\" "
                   "audio.position = [ FL FR ] audio.rate = %3 object.linger = true }")
        .arg(name, description)
        .arg(m_rate);
}

PipeWireServer::~PipeWireServer()
{
    kill();
}

QString PipeWireServer::jackLibraryPath()
{
    // pw-jack knows where its distribution put the library; ask it first.
    QFile script("/usr/bin/pw-jack");
    if (script.open(QIODevice::ReadOnly)) {
        const QRegularExpression line("LD_LIBRARY_PATH='([^']+)'");
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(script.readAll()));
        if (m.hasMatch())
            return m.captured(1);
    }
    return QStringLiteral("/usr/${LIB}/pipewire-0.3/jack");
}

QProcessEnvironment PipeWireServer::pulseEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_dir.path());
    env.insert("HOME", m_dir.path());
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.filePath("bus"));
    env.insert("PULSE_SERVER", "unix:" + m_dir.filePath("pulse/native"));
    env.insert("PULSE_CLIENTCONFIG", m_dir.filePath("client.conf"));
    env.insert("JACK_NO_START_SERVER", "1");
    // jackd2's libjack would find a machine-wide "default" jackd: name one
    // that does not exist.
    env.insert("JACK_DEFAULT_SERVER", "no-jack-server-here");
    env.remove("PIPEWIRE_REMOTE");
    env.remove("PIPEWIRE_RUNTIME_DIR");
    return env;
}

QProcessEnvironment PipeWireServer::jackEnvironment() const
{
    QProcessEnvironment env = pulseEnvironment();
    // PipeWire's libjack takes a server name for the PipeWire remote to join.
    env.remove("JACK_DEFAULT_SERVER");
    const QString previous = env.value("LD_LIBRARY_PATH");
    env.insert(
        "LD_LIBRARY_PATH", jackLibraryPath() + (previous.isEmpty() ? QString() : ":" + previous));
    return env;
}

bool PipeWireServer::isRunning() const
{
    for (const QProcess* p : { &m_bus, &m_pipewire, &m_wireplumber, &m_pulse })
        if (p->state() == QProcess::NotRunning)
            return false;
    return true;
}

bool PipeWireServer::startOne(QProcess& process, const QString& program, const QStringList& args)
{
    QProcessEnvironment env = pulseEnvironment();
    env.remove("PULSE_SERVER");
    env.remove("JACK_DEFAULT_SERVER");
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(m_dir.filePath("servers.log"), QIODevice::Append);
    process.setStandardErrorFile(m_dir.filePath("servers.log"), QIODevice::Append);
    // setpriv ties the server's life to this process's: a test that crashes
    // or is killed by its timeout leaves no server behind.
    process.start("setpriv", QStringList { "--pdeathsig", "KILL", "--", program } + args);
    return process.waitForStarted(5000);
}

bool PipeWireServer::start()
{
    if (isRunning())
        return true;
    kill();
    // A killed server's sockets stay behind; the next one binds anew.
    for (const char* stale :
        { "bus", "pipewire-0", "pipewire-0.lock", "pulse/native", "pulse/pid" })
        QFile::remove(m_dir.filePath(stale));
    const auto exists = [&](const char* name) {
        return [this, name] { return QFileInfo::exists(m_dir.filePath(name)); };
    };
    if (!startOne(m_bus, "dbus-daemon",
            { "--session", "--nofork", "--nopidfile",
                "--address=unix:path=" + m_dir.filePath("bus") })
        || !waitUntil(exists("bus"), 10000))
        return false;
    if (!startOne(m_pipewire, "pipewire", {}) || !waitUntil(exists("pipewire-0"), 10000))
        return false;
    if (!startOne(m_wireplumber, "wireplumber", {}) || !startOne(m_pulse, "pipewire-pulse", {}))
        return false;
    // Ready once WirePlumber has made the null sink the default: before
    // that, a client's stream has nowhere to go.
    const QProcessEnvironment client = pulseEnvironment();
    return waitUntil(
               [&] {
                   if (!isRunning())
                       return true;
                   int code = -1;
                   const QByteArray info = runTool("pactl", { "info" }, client, 2000, &code);
                   return code == 0 && info.contains("Default Sink: " + sinkName().toUtf8() + "\n");
               },
               20000)
        && isRunning();
}

void PipeWireServer::kill()
{
    for (QProcess* p : { &m_pulse, &m_wireplumber, &m_pipewire, &m_bus }) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool PipeWireServer::addSink(const QString& name, const QString& description)
{
    int code = -1;
    runTool("pw-cli", { "create-node", "adapter", sinkProperties(name, description) },
        pulseEnvironment(), 5000, &code);
    // Made once the PulseAudio side lists it.
    return code == 0 && waitUntil([&] { return hasSink(name); }, 10000);
}

bool PipeWireServer::removeSink(const QString& name)
{
    int code = -1;
    runTool("pw-cli", { "destroy", name }, pulseEnvironment(), 5000, &code);
    return code == 0 && waitUntil([&] { return !hasSink(name); }, 10000);
}

bool PipeWireServer::hasSink(const QString& name) const
{
    return runTool("pactl", { "list", "short", "sinks" }, pulseEnvironment())
        .contains("\t" + name.toUtf8() + "\t");
}

QString PipeWireServer::defaultSink() const
{
    const QByteArray info = runTool("pactl", { "info" }, pulseEnvironment(), 2000);
    const QRegularExpressionMatch m
        = QRegularExpression("^Default Sink: (.*)$", QRegularExpression::MultilineOption)
              .match(QString::fromUtf8(info));
    return m.hasMatch() && m.captured(1) != "@DEFAULT_SINK@" ? m.captured(1) : QString();
}

bool PipeWireServer::setDefaultSink(const QString& name)
{
    int code = -1;
    runTool("pactl", { "set-default-sink", name }, pulseEnvironment(), 5000, &code);
    return code == 0 && waitUntil([&] { return defaultSink() == name; }, 10000);
}

QByteArray PipeWireServer::log() const
{
    QFile file(m_dir.filePath("servers.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace harness
