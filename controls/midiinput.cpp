// SPDX-License-Identifier: GPL-3.0-or-later
#include "midiinput.h"

#include "app/mainwindow.h"
#include "formkeys.h"

#include <QComboBox>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <sstream>

#include <sys/eventfd.h>
#include <unistd.h>

const char* const MidiInput::portName = "adsr-synth";

namespace {

// Messages from one MIDI thread to the GUI thread. RtMidi calls back on its
// own thread, with JACK the server's real-time process thread: there the
// callback must not allocate, lock or wait, so it only copies the three
// bytes into this ring and rings the eventfd.
class MessageRing {
public:
    using Message = std::array<unsigned char, 3>;

    bool push(const Message& m)
    {
        const unsigned head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == kSize)
            return false; // the GUI thread is this far behind: drop
        m_slots[head % kSize] = m;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    bool pop(Message& m)
    {
        const unsigned tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
            return false;
        m = m_slots[tail % kSize];
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    static constexpr unsigned kSize = 256;
    std::array<Message, kSize> m_slots {};
    std::atomic<unsigned> m_head { 0 };
    std::atomic<unsigned> m_tail { 0 };
};

void onError(RtMidiError::Type type, const std::string& text, void*)
{
    // Warnings (a source gone between listing and connecting, say) change
    // nothing for the player.
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        std::cerr << '\n' << text << "\n\n";
}

// Collects what std::cerr gets while it lives. RtMidi's constructors report
// a missing MIDI system there before an error callback can be set; the
// program says it once, in its own words.
class QuietCerr {
public:
    QuietCerr()
        : m_old(std::cerr.rdbuf(m_text.rdbuf()))
    {
    }
    ~QuietCerr() { std::cerr.rdbuf(m_old); }
    std::string text() const
    {
        std::string t = m_text.str();
        const size_t first = t.find_first_not_of('\n');
        const size_t last = t.find_last_not_of('\n');
        return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

} // namespace

struct MidiInput::Source {
    std::string name; // the source port; empty for the program's own port
    int wake = -1;
    MessageRing ring;
    // Last: destroyed first, so that no callback runs once the ring goes.
    // None for a JACK source: its messages come through the program's port.
    std::unique_ptr<RtMidiIn> in;

    static void onMessage(double, std::vector<unsigned char>* message, void* data)
    {
        auto* source = static_cast<Source*>(data);
        if (message->size() < 3)
            return;
        const unsigned char kind = (*message)[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            return;
        if (source->ring.push({ kind, (*message)[1], (*message)[2] })) {
            const std::uint64_t one = 1;
            // Cannot block: the counter would have to reach 2^64 - 1.
            [[maybe_unused]] const ssize_t written = write(source->wake, &one, sizeof one);
        }
    }
};

MidiInput::MidiInput(MainWindow* window)
    : QObject(window)
    , m_window(window)
    , m_startNote(window->findChild<QComboBox*>("comboBox"))
{
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        std::cerr << "MIDI input is off: no eventfd." << std::endl;
        return;
    }
    // RtMidi's JACK client fails only when no server answers. Without the
    // sequencer device ALSA would print its own complaint: look first.
    std::string why;
    std::string noAlsa = "there is no ALSA sequencer (/dev/snd/seq)";
    if (!open(RtMidi::UNIX_JACK, why)
        && !(QFile::exists("/dev/snd/seq") && open(RtMidi::LINUX_ALSA, noAlsa))) {
        std::cerr << "MIDI input is off: no JACK server is running and " << noAlsa << "."
                  << std::endl;
        return;
    }
    m_wakeNotifier = new QSocketNotifier(m_wake, QSocketNotifier::Read, this);
    connect(m_wakeNotifier, &QSocketNotifier::activated, this, &MidiInput::takeMessages);
    connectNewSources();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MidiInput::connectNewSources);
    timer->start(1000);
}

MidiInput::~MidiInput()
{
    // Closing a port stops its thread's callbacks; only then may the rings
    // and the eventfd go.
    m_sources.clear();
    m_own.reset();
    if (m_wake >= 0)
        close(m_wake);
}

bool MidiInput::open(RtMidi::Api api, std::string& why)
{
    auto own = std::make_unique<Source>();
    own->wake = m_wake;
    try {
        QuietCerr quiet;
        own->in = std::make_unique<RtMidiIn>(api, portName);
        why = quiet.text();
    } catch (RtMidiError& e) {
        why = "the ALSA sequencer did not open (" + e.getMessage() + ")";
        return false;
    }
    // A MIDI system that is missing only gets a warning from RtMidi.
    if (!why.empty())
        return false;
    own->in->setErrorCallback(onError);
    own->in->setCallback(&Source::onMessage, own.get());
    own->in->openVirtualPort(portName);
    m_own = std::move(own);
    m_api = api;
    return true;
}

void MidiInput::connectNewSources()
{
    std::vector<std::string> names;
    const unsigned count = m_own->in->getPortCount();
    for (unsigned i = 0; i < count; i++)
        names.push_back(m_own->in->getPortName(i));

    // A source that went away is forgotten, so that it is connected again
    // when it comes back.
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (std::find(names.begin(), names.end(), (*it)->name) == names.end())
            it = m_sources.erase(it);
        else
            ++it;
    }
    for (unsigned i = 0; i < names.size(); i++) {
        const bool known = std::any_of(m_sources.begin(), m_sources.end(),
            [&](const std::unique_ptr<Source>& s) { return s->name == names[i]; });
        if (known || names[i].empty())
            continue;
        auto source = std::make_unique<Source>();
        source->name = names[i];
        source->wake = m_wake;
        try {
            if (m_api == RtMidi::UNIX_JACK) {
                // JACK: the program's one port takes every source (RtMidi's
                // JACK input connects each port it opens to the same input);
                // a connection made by hand as well is not made twice.
                m_own->in->openPort(i, portName);
            } else {
                // An ALSA input has one source: a port of its own for each.
                source->in = std::make_unique<RtMidiIn>(m_api, portName);
                source->in->setErrorCallback(onError);
                source->in->setCallback(&Source::onMessage, source.get());
                source->in->openPort(i, portName);
            }
        } catch (RtMidiError& e) {
            std::cerr << '\n' << e.getMessage() << "\n\n";
            continue;
        }
        m_sources.push_back(std::move(source));
    }
}

void MidiInput::takeMessages()
{
    std::uint64_t rings = 0;
    [[maybe_unused]] const ssize_t got = read(m_wake, &rings, sizeof rings);
    MessageRing::Message m;
    auto drain = [&](Source& source) {
        while (source.ring.pop(m)) {
            const int note = m[1] & 0x7F;
            if (m[0] == 0x90 && m[2] > 0)
                noteOn(note);
            else
                noteOff(note); // note-on with velocity 0 is a note-off
        }
    };
    drain(*m_own);
    for (auto& source : m_sources)
        if (source->in)
            drain(*source);
}

void MidiInput::noteOn(int note)
{
    if (m_shownKey)
        m_shownKey->setDown(false);
    m_shownKey = nullptr;
    m_sounding = note;
    m_window->startNote(note);
    if (m_startNote) {
        const int key = note - startNoteOfIndex(m_startNote->currentIndex());
        const QVector<QToolButton*> keys = formKeys(m_window);
        if (key >= 0 && key < keys.size() && keys[key]) {
            m_shownKey = keys[key];
            m_shownKey->setDown(true);
        }
    }
}

void MidiInput::noteOff(int note)
{
    // One voice, last-note priority: the release of an earlier note that a
    // later one cut off does nothing.
    if (note != m_sounding)
        return;
    m_sounding = -1;
    if (m_shownKey)
        m_shownKey->setDown(false);
    m_shownKey = nullptr;
    m_window->releaseNote();
}
