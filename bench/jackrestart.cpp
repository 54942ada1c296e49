// SPDX-License-Identifier: GPL-3.0-or-later
// The first JACK MIDI note after jackd was killed and started again: the
// real program (offscreen) plays on a private jackd (dummy driver, no device
// ports) into the probe's listener, and the probe's sender plays it notes.
// The program is started once; a note checks that it plays, the notes on
// that first server are the peer, and each restart then kills jackd under
// it, starts it again, waits for the program's MIDI port, links the probe
// to it and plays one note at once. Every time is on the server's frame
// clock: the note-on's frame, the port's registration, the moment the
// program linked its outputs to the listener (its stream open), the onset.
//   bench_jackrestart [restarts, default 7]
#include "harness/harness.h"
#include "harness/jackmidiprobe.h"
#include "harness/jackserver.h"
#include "rows.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>

namespace {

constexpr unsigned kPeriod = 512;
constexpr unsigned kRate = 44100;
// Exact silence before an onset: longer than any gap inside a note.
constexpr long kQuiet = 4096;
// Half a second held; the default release (0.5 s) is over well before the
// next note.
constexpr unsigned kHeldPeriods = 43;
constexpr int kNoteMs = 2500;

// From one frame of the server's clock to another, in ms.
double ms(std::uint64_t from, std::uint64_t to)
{
    return 1000.0 * (double(to) - double(from)) / kRate;
}

struct Note {
    std::uint64_t on = 0;
    std::uint64_t onset = 0; // 0: not heard
};

// A note-on at the start of the sender's next cycle, its note-off half a
// second later; returns once its sound is over.
Note play(harness::JackMidiProbe& probe)
{
    const size_t from = probe.sentFrames().size();
    probe.send({ 0x90, 69, 100 }, 0, harness::JackMidiProbe::kFirstCycle);
    probe.send({ 0x80, 69, 0 }, 0, kHeldPeriods);
    probe.go();
    QThread::msleep(kNoteMs);
    Note note;
    if (!probe.waitSent(2000))
        return note;
    note.on = probe.sentFrames()[from];
    for (std::uint64_t at : probe.onsets(kQuiet))
        if (at >= note.on) {
            note.onset = at;
            break;
        }
    return note;
}

// Recording for `notes` notes, and the time it takes the program to join.
std::unique_ptr<harness::JackMidiProbe> openProbe(const harness::JackServer& jack, int notes)
{
    auto probe = std::make_unique<harness::JackMidiProbe>(jack, 10 + notes * kNoteMs / 1000.0);
    probe->watchPort(harness::kProgramJackMidiPort);
    if (!probe->open())
        return nullptr;
    return probe;
}

// Looks every millisecond: the note follows the port's appearance closely.
bool waitForPort(const harness::JackMidiProbe& probe)
{
    for (int waited = 0; waited < 10000; waited++) {
        if (probe.portSeenAt())
            return true;
        QThread::msleep(1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int restarts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    harness::JackServer jack(kRate, kPeriod, 0);
    if (!jack.start()) {
        std::fprintf(stderr, "no JACK server\n");
        return 2;
    }
    std::unique_ptr<harness::JackMidiProbe> probe = openProbe(jack, restarts + 1);
    if (!probe)
        return 2;

    QTemporaryDir dir;
    QProcessEnvironment env = jack.clientEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(dir.filePath("program.err"));
    program.start(harness::programPath(), QStringList());
    if (!program.waitForStarted(5000) || !waitForPort(*probe)
        || !probe->connectMidi(harness::kProgramJackMidiPort)) {
        std::fprintf(stderr, "the program's MIDI port did not come\n");
        return 3;
    }
    QThread::msleep(500);
    const Note check = play(*probe);
    if (!check.onset) {
        std::fprintf(stderr, "the check note was not heard\n");
        return 3;
    }
    std::fprintf(stderr, "check note: %.1f ms\n", ms(check.on, check.onset));

    std::vector<double> peer;
    int peerUnheard = 0;
    for (int i = 0; i < restarts; i++) {
        const Note n = play(*probe);
        std::fprintf(stderr, "never restarted: note-on at frame %llu, onset at %llu\n",
            static_cast<unsigned long long>(n.on), static_cast<unsigned long long>(n.onset));
        if (n.onset)
            peer.push_back(ms(n.on, n.onset));
        else
            peerUnheard++;
    }

    std::vector<double> fromOn, fromPort, linkAfterOn, portToOn;
    int unheard = 0;
    for (int i = 0; i < restarts; i++) {
        // The probe's clients die with the server, as a device's would;
        // libjack is not asked to close them.
        (void)probe.release();
        jack.kill();
        if (!jack.start() || !(probe = openProbe(jack, 1)) || !waitForPort(*probe)
            || !probe->connectMidi(harness::kProgramJackMidiPort)) {
            std::fprintf(stderr, "restart %d: the program's MIDI port did not come back\n", i);
            break;
        }
        const Note n = play(*probe);
        const std::uint64_t port = probe->portSeenAt();
        const std::uint64_t linked = probe->linkedAt();
        portToOn.push_back(ms(port, n.on));
        if (linked)
            linkAfterOn.push_back(ms(n.on, linked));
        if (!n.onset) {
            unheard++;
            std::fprintf(stderr, "restart %d: not heard\n", i);
            continue;
        }
        fromOn.push_back(ms(n.on, n.onset));
        fromPort.push_back(ms(port, n.onset));
        std::fprintf(stderr,
            "restart %d, from the port's appearance: note-on %.1f, outputs linked %.1f, "
            "onset %.1f ms\n",
            i, ms(port, n.on), linked ? ms(port, linked) : -1.0, ms(port, n.onset));
    }
    program.terminate();
    if (!program.waitForFinished(5000))
        program.kill();
    QFile err(dir.filePath("program.err"));
    if (err.open(QIODevice::ReadOnly))
        std::fprintf(stderr, "the program printed:\n%s\n", err.readAll().constData());

    const Stats on = stats(fromOn);
    const std::string missed = unheard ? fmt("%.0f not heard", unheard) : std::string();
    // The program opens its stream as soon as its client has joined the new
    // server; a note sent at once after the port's appearance may still
    // come before that, and then waits for the open.
    const Stats port = stats(fromPort);
    row("first MIDI note after a JACK restart, from its note-on", on, "ms", "<= 30 ms",
        port.none ? std::string("from the port's appearance: none")
                  : fmt("from the MIDI port's appearance %.1f ms", port.median)
                + fmt(" (%.1f", port.min) + fmt("-%.1f)", port.max)
                + fmt(", sent %.1f ms after the port", stats(portToOn).median)
                + fmt(", outputs linked %.1f ms after the note-on", stats(linkAfterOn).median),
        missed);
    const Stats p = stats(peer);
    row("MIDI note on JACK, server never restarted (stream open), from the note-on", p, "ms",
        "<= 30 ms", fmt("check note after the start %.1f ms", ms(check.on, check.onset)),
        peerUnheard ? fmt("%.0f not heard", peerUnheard) : std::string());
    return 0;
}
