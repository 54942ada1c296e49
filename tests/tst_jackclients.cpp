// SPDX-License-Identifier: GPL-3.0-or-later
// The program's JACK clients (its look at the server, the stream, the output
// follower, the MIDI input) open and close, often one right after another,
// beside clients of other programs. Two clients closed back to back, again and
// again, on a private jackd, with libjack's lock releases made slow as a
// preempted notification thread makes them: no close may hang, and the server
// still answers everyone.
#include "harness/harness.h"
#include "harness/jackrecorder.h"
#include "harness/jackserver.h"

#include <QtTest>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace harness;

class TestJackClients : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clientsClosedBackToBack();

private:
    std::unique_ptr<JackServer> m_jack;
    std::unique_ptr<JackRecorder> m_recorder;
};

static void quietJack(const char*) { }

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

QTEST_MAIN(TestJackClients)
#include "tst_jackclients.moc"
