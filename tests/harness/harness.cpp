// SPDX-License-Identifier: GPL-3.0-or-later
#include "harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {

// Builds isolated peers for the tests out of child processes and special files: PulseServer
// provides the private directory and client environment, and MonitorRecorder and the environment
// helpers point other programs at it. An object owns its child process or descriptor, and its
// destructor ends or closes it. Start-up waits go through waitUntil, which polls a condition every
// 10 ms and runs the event loop in between, so the caller's own Qt objects keep working. The
// condition is tested before the clock, so it runs at least once even with a timeout of 0.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

QByteArray runTool(const QString& program, const QStringList& args, const QProcessEnvironment& env,
    int timeoutMs, int* exitCode)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    // A tool ended by a signal, the kill above included, reports -1, so it can't be taken for one
    // that exited with 0.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

PulseServer::PulseServer(const QString& sinkName, const QString& sinkOptions)
    : m_sink(sinkName)
    , m_sinkOptions(sinkOptions)
{
    // XDG_RUNTIME_DIR has to be accessible to its owner alone.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Without this setting libpulse may start a server by itself when it can't connect, and a test
    // that has killed its server would then meet another one.
    QFile conf(m_dir.filePath("client.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write("autospawn = no\n");
}

PulseServer::~PulseServer()
{
    kill();
}

QString PulseServer::address() const
{
    // The native protocol module puts its socket at this path below XDG_RUNTIME_DIR, so start()
    // must give the server the same directory.
    return "unix:" + m_dir.filePath("pulse/native");
}

QProcessEnvironment PulseServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_dir.path());
    env.insert("HOME", m_dir.path());
    env.insert("PULSE_SERVER", address());
    env.insert("PULSE_CLIENTCONFIG", m_dir.filePath("client.conf"));
    env.insert("JACK_NO_START_SERVER", "1");
    return env;
}

void PulseServer::applyToThisProcess() const
{
    // Call this before the process opens its first sound connection. Children started later with
    // the system environment inherit these values too.
    const QProcessEnvironment env = clientEnvironment();
    for (const char* name :
        { "XDG_RUNTIME_DIR", "HOME", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "JACK_NO_START_SERVER" })
        qputenv(name, env.value(name).toLocal8Bit());
}

bool PulseServer::isRunning() const
{
    return m_server.state() != QProcess::NotRunning;
}

bool PulseServer::start()
{
    if (isRunning())
        return true;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_dir.path());
    env.insert("HOME", m_dir.path());
    m_server.setProcessEnvironment(env);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    // Appending keeps the log of an earlier run when the server is started again after kill().
    m_server.setStandardErrorFile(m_dir.filePath("server.log"), QIODevice::Append);
    // With the defaults this gives "sink_name=synth format=float32le rate=44100 channels=1"; with
    // options "formats=ac3-iec61937" it gives "sink_name=synth formats=ac3-iec61937", without the
    // fixed format.
    const QString sink = m_sinkOptions.isEmpty()
        ? QString("sink_name=%1 format=float32le rate=44100 channels=1").arg(m_sink)
        : QString("sink_name=%1 %2").arg(m_sink, m_sinkOptions);
    // With -n the server skips its default script, so it loads just the modules named here and
    // touches no real sound card. The idle time of -1 keeps it running while no client is
    // connected.
    QStringList args { "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
        "--load=module-native-protocol-unix" };
    if (!m_sink.isEmpty())
        args << "--load=module-null-sink " + sink;
    // setpriv ties the server's life to this process's: a test that crashes
    // or is ended by its watchdog leaves no server behind.
    m_server.start("setpriv", QStringList { "--pdeathsig", "KILL", "--", "pulseaudio" } + args);
    if (!m_server.waitForStarted(5000))
        return false;
    const QProcessEnvironment client = clientEnvironment();
    // The condition also ends the wait when the server has died, rather than using up the 15
    // seconds; the isRunning() after it turns that case into false.
    return waitUntil(
               [&] {
                   if (!isRunning())
                       return true;
                   int code = -1;
                   runTool("pactl", { "info" }, client, 2000, &code);
                   return code == 0;
               },
               15000)
        && isRunning();
}

void PulseServer::kill()
{
    // The silent client ends along with the server, so a test that starts the server again must
    // also call startSilentClient() again. SIGKILL works on a frozen server too, with no thaw()
    // first.
    for (QProcess* p : { &m_silent, &m_server }) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

void PulseServer::freeze()
{
    // The process id is kept in an atomic so that thaw() can run on another thread without
    // touching the QProcess. It is 0 when no server runs, and kill() with 0 would signal this
    // process's whole group, hence the check.
    m_pid = m_server.processId();
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGSTOP);
}

void PulseServer::thaw()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGCONT);
}

QString PulseServer::sinkOfStream(const QString& client) const
{
    // A stream's listing gives its sink by index only, so the names are collected first. A sink
    // line "3<tab>synth" stores 3 -> synth, and a stream with "Sink: 3" then yields "synth".
    const QProcessEnvironment env = clientEnvironment();
    QMap<QString, QString> sinkNames;
    for (const QString& line :
        QString::fromLocal8Bit(runTool("pactl", { "list", "short", "sinks" }, env))
            .split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() > 1)
            sinkNames[f[0]] = f[1];
    }
    const QString inputs = QString::fromLocal8Bit(runTool("pactl", { "list", "sink-inputs" }, env));
    for (const QString& block : inputs.split("Sink Input #", Qt::SkipEmptyParts)) {
        if (!block.contains(QString("application.name = \"%1\"").arg(client)))
            continue;
        // The leading newline ties the match to the start of a line, so the same text inside a
        // property value is not taken for the sink.
        const QRegularExpressionMatch m = QRegularExpression("\\n\\s*Sink: (\\d+)").match(block);
        return m.hasMatch() ? sinkNames.value(m.captured(1)) : QString();
    }
    return QString();
}

bool PulseServer::startSilentClient()
{
    if (m_silent.state() != QProcess::NotRunning)
        return true;
    m_silent.setProcessEnvironment(clientEnvironment());
    // The zeros never run out, so the client plays silence until it is killed.
    m_silent.setStandardInputFile("/dev/zero");
    m_silent.setStandardOutputFile(QProcess::nullDevice());
    m_silent.setStandardErrorFile(QProcess::nullDevice());
    m_silent.start("pacat",
        { "--latency-msec=10", "--raw", "--format=float32le", "--channels=1", "--rate=44100" });
    if (!m_silent.waitForStarted(5000))
        return false;
    // A new null sink starts with about two seconds queued, which drain once
    // the client holds it at low latency; a stream opened before that stalls.
    const QRegularExpression latency("\\sLatency: (\\d+) usec");
    const bool settled = waitUntil(
        [&] {
            const QString sinks = QString::fromLocal8Bit(
                runTool("pactl", { "list", "sinks" }, clientEnvironment(), 2000));
            const QRegularExpressionMatch m = latency.match(sinks);
            // The limit is 20 ms in microseconds, twice the 10 ms the client asks for: "Latency:
            // 9500 usec" passes, while a sink still holding two seconds does not.
            return m.hasMatch() && m.captured(1).toLong() < 20000;
        },
        10000);
    // The client may have ended while the latency settled, so its state is checked once more.
    return settled && m_silent.state() == QProcess::Running;
}

MonitorRecorder::MonitorRecorder(const PulseServer& server)
    : m_server(server)
{
}

MonitorRecorder::~MonitorRecorder()
{
    if (m_parec.state() != QProcess::NotRunning) {
        m_parec.kill();
        m_parec.waitForFinished();
    }
}

bool MonitorRecorder::start(bool waitForSilence)
{
    m_parec.setProcessEnvironment(m_server.clientEnvironment());
    // PulseAudio names a sink's monitor source after the sink with ".monitor" appended.
    m_parec.start("parec",
        { "-d", m_server.sinkName() + ".monitor", "--raw", "--format=float32le", "--channels=1",
            "--rate=44100", "--latency-msec=10" });
    if (!m_parec.waitForStarted(5000))
        return false;
    // Recording has begun once the monitor's silence arrives.
    m_data.clear();
    // 4 * 441 bytes are 441 float samples, 10 ms at 44100 Hz. They are only counted here, not
    // read, so they stay the first samples of the recording.
    return !waitForSilence || waitUntil([&] { return m_parec.bytesAvailable() >= 4 * 441; }, 5000);
}

long MonitorRecorder::received()
{
    // A wait of 0 ms moves what the pipe already holds into the QProcess buffer without blocking.
    // The division leaves out a sample that has arrived in part: 10 bytes count as 2 samples.
    m_parec.waitForReadyRead(0);
    m_data += m_parec.readAllStandardOutput();
    return long(m_data.size() / long(sizeof(float)));
}

std::vector<float> MonitorRecorder::stop()
{
    // Output is read again after the recorder has ended, to get what it wrote on its way out.
    // m_data is emptied, so sample() must not be used after this.
    QByteArray data = m_data + m_parec.readAllStandardOutput();
    m_data.clear();
    m_parec.terminate();
    m_parec.waitForFinished(5000);
    data += m_parec.readAllStandardOutput();
    std::vector<float> samples(static_cast<size_t>(data.size()) / sizeof(float));
    // The bytes are copied into real floats, and a partial sample at the end is dropped by the
    // division above.
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
    return samples;
}

XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        // Xvfb gets the chance to remove its lock file and socket; it is killed only if it takes
        // more than 3 seconds.
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(3000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished();
        }
    }
}

bool XvfbDisplay::start()
{
    m_xvfb.setStandardErrorFile(QProcess::nullDevice());
    // With -displayfd the server picks a free display number itself and writes it to its standard
    // output once it is ready, so parallel tests don't collide. -noreset keeps it from resetting
    // when its last client leaves.
    m_xvfb.start("Xvfb",
        QStringList {
            "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset" });
    if (!m_xvfb.waitForStarted(5000))
        return false;
    if (!waitUntil([&] { return m_xvfb.canReadLine(); }, 10000))
        return false;
    // The line "99" becomes the display ":99".
    m_display = ":" + QString::fromLatin1(m_xvfb.readLine()).trimmed();
    return true;
}

QString programPath()
{
    return QStringLiteral(ADSR_SYNTH_BIN);
}

QProcessEnvironment noSoundEnvironment(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QFile conf(dir.filePath("client.conf"));
    if (conf.open(QIODevice::WriteOnly))
        conf.write("autospawn = no\n");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("HOME", dir.path());
    // Nothing creates this socket, so a connection attempt fails. The caller must keep dir alive
    // as long as the environment is in use, since the paths point into it.
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-server-here"));
    env.insert("PULSE_CLIENTCONFIG", dir.filePath("client.conf"));
    env.insert("JACK_NO_START_SERVER", "1");
    // A JACK server of the user's own, if one runs, is not this one.
    env.insert("JACK_DEFAULT_SERVER", "adsr-synth-no-server-" + QFileInfo(dir.path()).fileName());
    // ALSA finds its cards by the device files but opens them only through
    // its configuration: with an empty one no card (and no "default") opens,
    // so the ALSA back end counts no device even where /dev/snd exists.
    QFile alsa(dir.filePath("asound.conf"));
    if (alsa.open(QIODevice::WriteOnly))
        alsa.close();
    env.insert("ALSA_CONFIG_PATH", alsa.fileName());
    return env;
}

ProgramResult runProgram(const QProcessEnvironment& env, int timeoutMs,
    const std::function<void(QProcess&)>& whileRunning, const QStringList& args)
{
    ProgramResult r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programPath(), args);
    r.started = p.waitForStarted(5000);
    if (!r.started)
        return r;
    // The callback runs on this thread, and timeoutMs starts counting only once it has returned.
    if (whileRunning)
        whileRunning(p);
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended.
    r.finished = p.state() == QProcess::NotRunning || p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    // A program killed for its timeout counts as crashed as well, so look at finished first.
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

FifoReader::FifoReader(const QString& path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
{
}

FifoReader::~FifoReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray FifoReader::take()
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t n;
    // The loop ends at 0 when no writer has the FIFO open, and at -1 when one has but the pipe is
    // empty.
    while (m_fd >= 0 && (n = ::read(m_fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(n));
    return bytes;
}

SpecialTarget::SpecialTarget(const QTemporaryDir& dir, const QString& spec, const QString& name)
    : m_spec(spec)
    , m_path(dir.filePath(name))
{
    if (spec.startsWith("link:")) {
        // The prefix "link:" is five characters long, so "link:/dev/null" makes a link to
        // /dev/null.
        m_made = QFile::link(spec.mid(5), m_path);
    } else if (spec.startsWith("FIFO")) {
        m_made = mkfifo(QFile::encodeName(m_path).constData(), 0644) == 0;
        if (spec == "FIFO, read")
            m_reader = std::make_unique<FifoReader>(m_path);
    } else {
        // A device is used in place: dir and name play no part.
        m_path = spec;
        m_made = true;
    }
}

bool SpecialTarget::isUnchanged() const
{
    const QByteArray path = QFile::encodeName(m_path);
    struct stat own, target;
    // lstat() describes the entry itself and stat() what it leads to. A program that writes a new
    // file and renames it over the link or FIFO is caught by the first.
    if (::lstat(path.constData(), &own) != 0 || ::stat(path.constData(), &target) != 0)
        return false;
    bool kept;
    if (m_spec.startsWith("link:"))
        kept = S_ISLNK(own.st_mode) && QFileInfo(m_path).symLinkTarget() == m_spec.mid(5)
            && S_ISCHR(target.st_mode);
    else if (m_spec.startsWith("FIFO"))
        kept = S_ISFIFO(own.st_mode);
    else
        return S_ISCHR(own.st_mode); // a device by its name: /dev is not listed
    // Nor a temporary file left beside it.
    const QStringList there
        = QDir(QFileInfo(m_path).path())
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // The folder must hold this one entry and nothing else, so each target needs a directory of
    // its own, without a client.conf, say.
    return kept && there == QStringList { QFileInfo(m_path).fileName() };
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_old);
    // The signal is ignored before the limit drops, so no write can end the process in between.
    // Only the soft limit changes, which lets the destructor raise it again without privileges.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_handler);
}

std::unique_ptr<PulseServer> soundServerUnlessGiven()
{
    // Null means that a server was given or that the private one did not start. Otherwise the
    // caller must hold the result for the whole test, as its destructor kills the server.
    if (qEnvironmentVariableIsSet("PULSE_SERVER"))
        return nullptr;
    auto server = std::make_unique<PulseServer>("own");
    if (!server->start())
        return nullptr;
    server->applyToThisProcess();
    return server;
}

} // namespace harness
