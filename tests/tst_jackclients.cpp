// SPDX-License-Identifier: GPL-3.0-or-later
// The program's JACK clients (its look at the server, the stream, the output
// follower, the MIDI input) open and close, often one right after another,
// beside clients of other programs. Two clients closed back to back, again and
// again, on a private jackd, with libjack's lock releases made slow as a
// preempted notification thread makes them: no close may hang, and the server
// still answers everyone. A client's ports change while the server asks it
// for latencies: no crash. And a client of a restarted server outlives the
// late news of the old one's end.
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"

#include <QDir>
#include <QtTest>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

using namespace harness;

class TestJackClients : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clientsClosedBackToBack();
    void portsChangedWhileLatenciesAreAsked();
    void serverEndToldLate();

private:
    std::unique_ptr<JackServer> m_jack;
    std::unique_ptr<JackRecorder> m_recorder;
};

static void quietJack(const char*) { }

// The ids of this process's threads.
static QStringList threads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void TestJackClients::initTestCase()
{
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    m_jack = std::make_unique<JackServer>(44100, 512, 0);
    QVERIFY(m_jack->start());
    m_jack->applyToThisProcess();
    m_recorder = std::make_unique<JackRecorder>(*m_jack);
    QVERIFY(m_recorder->open());
}

void TestJackClients::cleanupTestCase()
{
    m_recorder.reset();
    m_jack.reset();
}

void TestJackClients::clientsClosedBackToBack()
{
    constexpr int kRounds = 150;
    // A close that hangs never comes back to say so: a thread of its own
    // ends the test instead.
    std::atomic<int> done { 0 };
    std::atomic<bool> finished { false };
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int now = done.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(30)) {
                std::fprintf(stderr,
                    "FAIL!  : round %d of %d has not ended in 30 s: a JACK call never returned\n",
                    now + 1, kRounds);
                std::_Exit(1);
            }
        }
    });
    for (int i = 0; i < kRounds; i++) {
        jack_client_t* first = jack_client_open("adsr-synth-first", JackNoStartServer, nullptr);
        jack_client_t* second = jack_client_open("adsr-synth-second", JackNoStartServer, nullptr);
        QVERIFY(first && second);
        // The second hears of the first one's going while it closes itself.
        jack_client_close(first);
        jack_client_close(second);
        done++;
    }
    finished = true;
    watchdog.join();
    int code = -1;
    runTool("jack_lsp", {}, m_jack->clientEnvironment(), 10000, &code);
    QCOMPARE(code, 0);
}

// libjack walks a client's list of its own ports on the client's notification
// thread whenever the server asks it for its latencies (after each change of
// the graph), while jack_port_register and jack_port_unregister change that
// list on the caller's thread. The MIDI input's port, taken away at the
// window's end during such a walk, crashed the program (once in about forty
// runs of the suite on a loaded machine). Here another client asks for
// latencies without pause while a port comes and goes, and a real-time thread
// on the notification thread's processor interrupts it every few dozen
// microseconds, wherever it is, as a busy machine does now and then.
void TestJackClients::portsChangedWhileLatenciesAreAsked()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        QSKIP("one processor: the notification thread cannot be interrupted beside the test");
    const auto pinTo = [](pid_t task, int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(task, sizeof one, &one) == 0;
    };

    QVERIFY(pinTo(0, cpus[1]));
    const QStringList before = threads();
    jack_client_t* client = jack_client_open("adsr-synth-ports", JackNoStartServer, nullptr);
    QVERIFY(client);
    // Its notification thread started in the open.
    for (const QString& task : threads())
        if (!before.contains(task))
            QVERIFY(pinTo(task.toInt(), cpus[0]));
    // With a process callback it is part of the graph, asked for latencies.
    jack_set_process_callback(
        client, [](jack_nframes_t, void*) { return 0; }, nullptr);
    QCOMPARE(jack_activate(client), 0);

    std::atomic<bool> finished { false };
    std::atomic<bool> interrupting { false };
    std::thread interrupter([&] {
        const sched_param lowest { sched_get_priority_min(SCHED_FIFO) };
        if (!pinTo(0, cpus[0]) || pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) != 0)
            return;
        interrupting = true;
        while (!finished.load(std::memory_order_relaxed)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < until) { }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::thread asker([&] {
        jack_client_t* other = jack_client_open("adsr-synth-asker", JackNoStartServer, nullptr);
        if (!other)
            return;
        while (!finished.load())
            jack_recompute_total_latencies(other);
        jack_client_close(other);
    });
    constexpr int kRounds = 3000;
    int registered = 0;
    for (int i = 0; i < kRounds; i++) {
        jack_port_t* port
            = jack_port_register(client, "changing", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!port)
            continue;
        registered++;
        // Taken away at any moment of a walk.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 97 * 2));
        jack_port_unregister(client, port);
    }
    finished = true;
    asker.join();
    interrupter.join();
    jack_client_close(client);
    sched_setaffinity(0, sizeof allowed, &allowed);
    if (!interrupting)
        qWarning("no real-time priority here: the notification thread ran uninterrupted");
    QCOMPARE(registered, kRounds);
}

namespace {

std::atomic<bool> holding { false };
std::atomic<int> held { 0 };

void holdThread(int)
{
    held++;
    while (holding.load()) {
        const timespec tick { 0, 1000000 };
        nanosleep(&tick, nullptr);
    }
}

} // namespace

// libjack deletes a dead server's clients at the next open of a client once
// one of their notification threads has read that the server went away. A
// thread that reads it late, on a busy machine, after a client of the server
// started again has opened, made the next open delete that new client too
// (seen: the MIDI input's, back with a restarted jackd, crashed at its next
// use). Here the notification thread of a client of the killed server is
// held in a signal handler until a client of the new server has opened.
void TestJackClients::serverEndToldLate()
{
    // Another server's clients would be deleted with the dead server's.
    m_recorder.reset();
    const QStringList before = threads();
    jack_client_t* old = jack_client_open("adsr-synth-old", JackNoStartServer, nullptr);
    QVERIFY(old);
    const int holdSignal = SIGRTMIN + 5;
    struct sigaction action { };
    action.sa_handler = holdThread;
    action.sa_flags = SA_RESTART;
    QCOMPARE(sigaction(holdSignal, &action, nullptr), 0);
    holding = true;
    // Let go on every way out, a failed check's too.
    struct Release {
        ~Release() { holding = false; }
    } releaseAtEnd;
    int started = 0;
    for (const QString& task : threads())
        if (!before.contains(task) && syscall(SYS_tgkill, getpid(), task.toInt(), holdSignal) == 0)
            started++;
    QVERIFY(started > 0);
    QVERIFY(waitUntil([&] { return held.load() == started; }, 5000));

    m_jack->kill();
    QVERIFY(m_jack->start());
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holding = false;
    });
    jack_client_t* first = jack_client_open("adsr-synth-first", JackNoStartServer, nullptr);
    release.join();
    QVERIFY(first);
    QVERIFY(jack_port_register(first, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    // The held thread has told by now.
    QTest::qWait(200);
    jack_client_t* second = jack_client_open("adsr-synth-second", JackNoStartServer, nullptr);
    QVERIFY(second);
    const QByteArray ports = runTool("jack_lsp", {}, m_jack->clientEnvironment(), 10000);
    // A client that libjack deleted is never touched again.
    QVERIFY2(ports.contains("adsr-synth-first:out"), ports.constData());
    jack_client_close(second);
    jack_client_close(first);
}

QTEST_MAIN(TestJackClients)
#include "tst_jackclients.moc"
