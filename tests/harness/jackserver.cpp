// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackserver.h"

#include "harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace harness {

namespace {

const char* const kClientVariables[] = { "JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER",
    "XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER", "PULSE_CLIENTCONFIG" };

// jackd's shared registry has room for eight servers, and a killed server's
// entry is reclaimed only by the next server of the same name. The names come
// from a pool of eight, each held by a lock file while in use, so killed
// servers never fill the registry with entries nobody reclaims.
constexpr int kNameSlots = 8;

constexpr int kLongestStartMs = 90000;

QString claimName(std::unique_ptr<QLockFile>& lock)
{
    for (int slot = 0; slot < kNameSlots; slot++) {
        const QString name = QString("adsr-synth-test-%1").arg(slot);
        auto file = std::make_unique<QLockFile>(QDir::temp().filePath(name + ".lock"));
        // Stale only when its owner is gone.
        file->setStaleLockTime(0);
        if (file->tryLock(0)) {
            lock = std::move(file);
            return name;
        }
    }
    return QString("adsr-synth-test-%1").arg(QCoreApplication::applicationPid());
}

} // namespace

JackServer::JackServer(unsigned rate, unsigned period, unsigned systemPorts)
    : m_rate(rate)
    , m_period(period)
    , m_systemPorts(systemPorts)
    , m_name(claimName(m_nameLock))
{
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile conf(m_dir.filePath("client.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write("autospawn = no\n");
}

JackServer::~JackServer()
{
    kill();
}

QProcessEnvironment JackServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JACK_DEFAULT_SERVER", m_name);
    env.insert("JACK_NO_START_SERVER", "1");
    // A PulseAudio address where nothing listens: a client that would fall
    // back from JACK finds no other server.
    env.insert("XDG_RUNTIME_DIR", m_dir.path());
    env.insert("HOME", m_dir.path());
    env.insert("PULSE_SERVER", "unix:" + m_dir.filePath("no-pulse-server"));
    env.insert("PULSE_CLIENTCONFIG", m_dir.filePath("client.conf"));
    return env;
}

void JackServer::applyToThisProcess() const
{
    const QProcessEnvironment env = clientEnvironment();
    for (const char* name : kClientVariables)
        qputenv(name, env.value(name).toLocal8Bit());
}

bool JackServer::isRunning() const
{
    return m_server.state() != QProcess::NotRunning;
}

bool JackServer::start()
{
    if (isRunning())
        return true;
    const qint64 logged = QFileInfo(m_dir.filePath("jackd.log")).size();
    if (startOnce())
        return true;
    if (isRunning()) {
        // Still making its shared memory: a second start cannot do better,
        // and the server may not even end when killed.
        qWarning(
            "jackd -n %s has not answered in %d s", qPrintable(m_name), kLongestStartMs / 1000);
        kill();
        return false;
    }
    // Every JACK server and client of a user shares one metadata database
    // in /dev/shm, whose lock region servers killed by tests (their
    // libraries never close it) fill over many runs on one machine; then
    // no server starts. It holds nothing a test needs, and libjack makes it
    // anew.
    QFile log(m_dir.filePath("jackd.log"));
    const QByteArray said
        = log.open(QIODevice::ReadOnly) && log.seek(logged) ? log.readAll() : QByteArray();
    kill();
    if (said.contains("Cannot open DB environment"))
        QDir(QString("/dev/shm/jack_db-%1").arg(getuid())).removeRecursively();
    // Once more in any case, half a second on: a start right after another
    // server's end has failed now and then on a busy machine. What the
    // server said goes to the test's log if the second start fails too.
    QThread::msleep(500);
    if (startOnce())
        return true;
    qWarning("jackd -n %s did not start; it said:\n%s", qPrintable(m_name), said.constData());
    return false;
}

bool JackServer::startOnce()
{
    removeLeftovers();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.path());
    env.insert("JACK_NO_START_SERVER", "1");
    m_server.setProcessEnvironment(env);
    m_server.setStandardOutputFile(m_dir.filePath("jackd.log"), QIODevice::Append);
    m_server.setStandardErrorFile(m_dir.filePath("jackd.log"), QIODevice::Append);
    // No capture ports: nothing in the tests records from the dummy device.
    // Room for 128 ports, not jackd's 2048: the tests use a few dozen at
    // most, and the shared memory jackd makes and locks before it answers is
    // 42 MB, not 107 MB.
    // setpriv ties the server's life to this process's: a test that crashes
    // or is killed by its timeout leaves no server behind.
    m_server.start("setpriv",
        { "--pdeathsig", "KILL", "--", "jackd", "-n", m_name, "--port-max", "128", "-d", "dummy",
            "-r", QString::number(m_rate), "-p", QString::number(m_period), "-C", "0", "-P",
            QString::number(m_systemPorts) });
    if (!m_server.waitForStarted(5000))
        return false;
    const QProcessEnvironment client = clientEnvironment();
    // It answers once it has made and locked its shared memory: a tenth of a
    // second, but on a very busy machine that lock has taken over 45 s (in
    // the kernel, the process unkillable meanwhile).
    return waitUntil(
               [&] {
                   if (!isRunning())
                       return true;
                   int code = -1;
                   runTool("jack_lsp", {}, client, 2000, &code);
                   return code == 0;
               },
               kLongestStartMs)
        && isRunning();
}

void JackServer::kill()
{
    if (!isRunning())
        return;
    m_server.kill();
    // Killed, it ends at once; on a busy machine its end may be seen late,
    // and a start before it would find the process still running.
    m_server.waitForFinished(30000);
    removeLeftovers();
}

void JackServer::stop()
{
    if (!isRunning())
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000))
        kill();
}

void JackServer::removeLeftovers() const
{
    // A killed jackd leaves its sockets and semaphores in /dev/shm; with the
    // server's name in theirs, they are this server's alone.
    QDir shm("/dev/shm");
    const QStringList left
        = shm.entryList({ "jack_" + m_name + "_*", "jack_sem.*_" + m_name + "_*" },
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : left) {
        QDir dir(shm.filePath(entry));
        if (dir.exists())
            dir.removeRecursively();
        else
            QFile::remove(shm.filePath(entry));
    }
}

} // namespace harness
