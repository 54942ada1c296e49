// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef HARNESS_H
#define HARNESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Real peers for the tests: a private PulseAudio server with a null sink, a
// recorder of its monitor, a virtual X display, and the built program run as
// a child process. Any test can start its own.
namespace harness {

// The program's MIDI input as JACK names it: a port of the program's one
// client, beside the sound's.
inline const char* const kProgramJackMidiPort = "adsr-synth:adsr-synth";

class PulseServer {
public:
    // sinkOptions replace the null sink's float32 mono 44100 Hz format:
    // "formats=ac3-iec61937", say, makes a sink that refuses every PCM stream.
    // An empty sinkName starts a server with no sink (and no source) at all.
    explicit PulseServer(
        const QString& sinkName = QStringLiteral("synth"), const QString& sinkOptions = QString());
    ~PulseServer();

    // Starts the server (again, after kill()) and waits until it answers.
    bool start();
    // Ends the server at once, the way a crash would.
    void kill();
    bool isRunning() const;
    // Stops the server's process where it is, and lets it go on: while it is
    // frozen, every client call that waits for the server waits. thaw() may
    // be called from any thread.
    void freeze();
    void thaw();

    QString sinkName() const { return m_sink; }
    QString address() const;
    // The environment that makes a client (libpulse, RtAudio) use this server.
    QProcessEnvironment clientEnvironment() const;
    // The same, applied to this process: an in-process window then uses it.
    void applyToThisProcess() const;

    // The sink that the stream a client named `client` plays on, by name:
    // empty while it has none.
    QString sinkOfStream(const QString& client) const;

    // A client that keeps the null sink rendering in short blocks; without
    // it the sink idles in long ones and a stream's first buffers can stall.
    bool startSilentClient();

private:
    QString m_sink;
    QString m_sinkOptions;
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_silent;
    std::atomic<qint64> m_pid { 0 };
};

// Records the sink's monitor: what a listener would hear.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const PulseServer& server);
    ~MonitorRecorder();
    // waitForSilence: returns once the monitor's silence arrives (a sink
    // that has just started may hold it back for up to two seconds).
    bool start(bool waitForSilence = true);
    // Samples that have arrived so far (those before an event are recorded
    // by then, give or take the recorder's 10 ms block).
    long received();
    float sample(long i) const { return reinterpret_cast<const float*>(m_data.constData())[i]; }
    std::vector<float> stop();

private:
    const PulseServer& m_server;
    QProcess m_parec;
    QByteArray m_data;
};

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    bool start();
    QString display() const { return m_display; }

private:
    QProcess m_xvfb;
    QString m_display;
};

struct ProgramResult {
    bool started = false;
    bool finished = false; // false: it had to be killed
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QString programPath();

// Runs the built program with `args`; whileRunning (if given) drives it and
// returns when the program should have ended.
ProgramResult runProgram(const QProcessEnvironment& env, int timeoutMs,
    const std::function<void(QProcess&)>& whileRunning = {}, const QStringList& args = {});

// Environment with no audio device at all: no sound server to connect to,
// nothing autospawned, no JACK server, and an empty ALSA configuration that
// opens no sound card.
QProcessEnvironment noSoundEnvironment(const QTemporaryDir& dir);

// Runs a command to its end and returns its standard output.
QByteArray runTool(const QString& program, const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 10000, int* exitCode = nullptr);

bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// The reading end of a FIFO, held open without waiting for a writer: while
// it lives, a writer's open succeeds at once. What was written so far
// (up to the pipe's 64 KiB unless read meanwhile) comes from take().
class FifoReader {
public:
    explicit FifoReader(const QString& path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    QByteArray take();

private:
    int m_fd;
};

// What a test writes to in place of a file, made in `dir` as `name`:
// "link:DEVICE" (a symbolic link to /dev/null, say), "FIFO" (which nothing
// reads), "FIFO, read" (held open by a FifoReader), or a device by its own
// name ("/dev/full", whose path() is then that).
class SpecialTarget {
public:
    SpecialTarget(const QTemporaryDir& dir, const QString& spec, const QString& name);
    bool isMade() const { return m_made; }
    QString path() const { return m_path; }
    // Whether anything was read from it: a FIFO that is read.
    bool isRead() const { return m_reader != nullptr; }
    // What was written to a FIFO that is read.
    QByteArray taken() { return m_reader ? m_reader->take() : QByteArray(); }
    // Whether it is still what it was: the link a link to a device, the FIFO
    // a FIFO, the device a device, with no file beside it in its folder.
    bool isUnchanged() const;

private:
    QString m_spec;
    QString m_path;
    bool m_made = false;
    std::unique_ptr<FifoReader> m_reader;
};

// A full disk for this process while one lives: no file grows past `bytes`
// (RLIMIT_FSIZE), and a write past that fails with EFBIG ("File too large")
// instead of ending the process with SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old;
    void (*m_handler)(int);
};

// For a test that builds a window: the CTest fixture's server when CTest runs
// it, else a private one of its own (the test binary run by hand).
std::unique_ptr<PulseServer> soundServerUnlessGiven();

} // namespace harness

#endif // HARNESS_H
