// SPDX-License-Identifier: GPL-3.0-or-later
#include "midiinput.h"
#include "synth/constants.h"

#include "app/mainwindow.h"
#include "app/playhead.h"
#include "audio/framemidi.h"
#include "audio/jackclient.h"
#include "controls/midiring.h"
#include "controls/polyphony.h"
#include "formkeys.h"
#include "synth/notesettings.h"
#include "synth/voicestate.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <sstream>

#include <jack/jack.h>
#include <sys/eventfd.h>
#include <unistd.h>

const char* const MidiInput::portName = JackClient::kName;

namespace {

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
    // ALSA's: filled on RtMidi's thread. JACK's messages come through the
    // program's client instead.
    MidiRing ring;
    // GUI thread: the notes this source holds down (with JACK, every source
    // plays through the program's one port, which then holds them all).
    std::bitset<128> held;
    // Last: destroyed first, so that no callback runs once the ring goes.
    // ALSA only.
    std::unique_ptr<RtMidiIn> in;

    static void onMessage(double, std::vector<unsigned char>* message, void* data)
    {
        auto* source = static_cast<Source*>(data);
        if (!MidiRules::takes(message->data(), message->size()))
            return;
        if (source->ring.push({ (*message)[0], (*message)[1], (*message)[2] })) {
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
    // JACK's MIDI comes through the program's client, there whenever a
    // server answers. Without the sequencer device ALSA would print its own
    // complaint: look first.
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
    if (api == RtMidi::UNIX_JACK) {
        JackClient& jack = JackClient::process();
        if (!jack.join())
            return false;
        connect(&jack, &JackClient::midiArrived, this, &MidiInput::takeMessages);
        connect(&jack, &JackClient::lost, this, &MidiInput::serverGone);
        connect(&jack, &JackClient::joined, this, &MidiInput::serverBack);
        m_own = std::move(own);
        m_api = api;
        return true;
    }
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

void MidiInput::serverGone()
{
    if (m_api != RtMidi::UNIX_JACK || m_lost)
        return;
    // The notes held through it are let go: their note-offs will never come.
    for (auto& source : m_sources)
        releaseHeld(*source);
    releaseHeld(*m_own);
    m_sources.clear();
    m_lost = true;
    std::cerr << "MIDI input: the JACK server went away; MIDI comes back with it." << std::endl;
    emit stateChanged();
}

void MidiInput::serverBack()
{
    if (!m_lost)
        return;
    m_lost = false;
    std::cerr << "MIDI input is back (JACK)." << std::endl;
    emit stateChanged();
    connectNewSources();
}

std::vector<std::string> MidiInput::sourceNames() const
{
    std::vector<std::string> names;
    if (m_api != RtMidi::UNIX_JACK) {
        const unsigned count = m_own->in->getPortCount();
        for (unsigned i = 0; i < count; i++)
            names.push_back(m_own->in->getPortName(i));
        return names;
    }
    // Every other client's MIDI outputs.
    JackClient& jack = JackClient::process();
    jack_client_t* client = jack.handle();
    if (!client)
        return names;
    const std::string own = jack.name();
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    for (const char** p = ports; p && *p; p++) {
        const std::string name = *p;
        if (name.compare(0, own.size() + 1, own + ':') != 0)
            names.push_back(name);
    }
    jack_free(ports);
    return names;
}

void MidiInput::connectNewSources()
{
    // JACK's client comes back by itself once its server does.
    JackClient::catchUp();
    if (m_lost)
        return;
    const std::vector<std::string> names = sourceNames();

    // A source that went away is forgotten, so that it is connected again
    // when it comes back.
    // What it held is let go: its note-offs will never come.
    bool gone = false;
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (std::find(names.begin(), names.end(), (*it)->name) == names.end()) {
            releaseHeld(**it);
            it = m_sources.erase(it);
            gone = true;
        } else {
            ++it;
        }
    }
    // JACK's sources all come in through the program's port, so which one
    // held a note is not known: a source gone lets go of them all.
    if (gone && m_api == RtMidi::UNIX_JACK)
        releaseHeld(*m_own);
    const size_t before = m_sources.size();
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
                // JACK: the program's one port takes every source; a
                // connection made by hand as well is not made twice.
                JackClient& jack = JackClient::process();
                const int linked
                    = jack_connect(jack.handle(), names[i].c_str(), jack.midiInputName().c_str());
                if (linked != 0 && linked != EEXIST)
                    continue;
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
    if (gone || m_sources.size() != before)
        emit stateChanged();
}

void MidiInput::takeMessages()
{
    if (sender() == m_wakeNotifier) {
        std::uint64_t rings = 0;
        [[maybe_unused]] const ssize_t got = read(m_wake, &rings, sizeof rings);
    }
    // Everything that came since the last look is taken at once. One voice
    // plays the last note of a batch: a chord's notes, struck within one
    // period, would otherwise each start, cut by the next, and a flood would
    // sound long after it ended.
    m_batch.clear();
    MidiRing::Message m;
    auto drain = [&](Source& source) {
        while (source.ring.pop(m))
            m_batch.emplace_back(&source, m);
    };
    if (m_own && m_api == RtMidi::UNIX_JACK) {
        showPlayed();
        while (JackClient::process().takeMidi(m))
            m_batch.emplace_back(m_own.get(), m);
    } else if (m_own) {
        drain(*m_own);
    }
    for (auto& source : m_sources)
        if (source->in)
            drain(*source);
    // Another channel's messages are not ours.
    if (m_channel > 0)
        m_batch.erase(
            std::remove_if(m_batch.begin(), m_batch.end(),
                [this](const auto& b) { return !MidiRules::onChannel(b.second[0], m_channel); }),
            m_batch.end());
    auto isOn = [](const MidiRing::Message& m) { return MidiRules::isNoteOn(m.data()); };
    // With voices to spare, every note of the batch plays.
    const Polyphony* voices = Polyphony::of(m_window);
    const bool everyNote = voices && voices->isActive();
    int lastOn = -1;
    for (int i = 0; i < int(m_batch.size()); i++)
        if (isOn(m_batch[size_t(i)].second))
            lastOn = i;
    for (int i = 0; i < int(m_batch.size()); i++) {
        const auto& [source, message] = m_batch[size_t(i)];
        switch (message[0] & 0xF0) {
        case 0x80:
        case 0x90:
            if (!isOn(message))
                noteOff(*source, message[1], true); // note-on with velocity 0 is a note-off
            else if (everyNote || i == lastOn)
                noteOn(*source, message[1], message[2]);
            break;
        case 0xB0:
            emit controllerMoved(message[1], message[2]);
            if (m_controls)
                control(message[1], message[2]);
            break;
        case 0xE0:
            if (m_controls)
                bend(message[1] | message[2] << 7);
            break;
        }
    }
}

void MidiInput::showPlayed()
{
    // What the JACK stream's thread played: shown, and heard by MIDI learn;
    // its notes are that thread's to start and release.
    const Polyphony* voices = Polyphony::of(m_window);
    const bool pool = voices && voices->isActive();
    MidiRing::Message m;
    while (FrameMidi::session().takePlayed(m)) {
        switch (m[0] & 0xF0) {
        case 0x80:
        case 0x90:
            if (MidiRules::isNoteOn(m.data()) && !pool)
                for (int n = 0; n < 128; n++)
                    showKey(n, false);
            showKey(m[1], MidiRules::isNoteOn(m.data()));
            break;
        case 0xB0:
            emit controllerMoved(m[1], m[2]);
            if (m_controls && (m[1] == MidiRules::kAllSoundOff || m[1] == MidiRules::kAllNotesOff))
                for (int n = 0; n < 128; n++)
                    showKey(n, false);
            break;
        }
    }
    if (auto* playhead = m_window->findChild<Playhead*>())
        playhead->wake();
}

void MidiInput::control(int number, int value)
{
    switch (number) {
    case MidiRules::kPedal: // releases wait while it is down
        m_notes.pedal(value, [this](HeldNotes::Token token) { m_window->releaseNote(token); });
        break;
    case MidiRules::kAllSoundOff: // silent at once, every note forgotten
        forgetAll();
        if (auto* stop = m_window->findChild<QPushButton*>(QStringLiteral("pushButton_Stop")))
            stop->click();
        break;
    case MidiRules::kAllNotesOff: // each to its release, the pedal's too
        for (const NoteLifecycle::Token token : forgetAll())
            m_window->releaseNote(token);
        break;
    }
}

std::vector<NoteLifecycle::Token> MidiInput::forgetAll()
{
    std::vector<NoteLifecycle::Token> tokens;
    m_notes.forgetAll([&tokens](HeldNotes::Token token) { tokens.push_back(token); });
    for (int note = 0; note < 128; note++)
        showKey(note, false);
    for (auto& source : m_sources)
        source->held.reset();
    if (m_own)
        m_own->held.reset();
    return tokens;
}

void MidiInput::setChannel(int channel)
{
    m_channel = qBound(0, channel, MidiRules::kChannels);
    FrameMidi::session().setChannel(m_channel);
    emit settingsChanged();
}

void MidiInput::setControls(bool on)
{
    if (on == m_controls)
        return;
    if (!on) {
        control(MidiRules::kPedal, 0);
        bend(MidiRules::kBendCentre);
        // The JACK stream's thread: its pedal and bend stay as they are, as
        // the window's would without controls; its notes go on.
    }
    m_controls = on;
    FrameMidi::session().setControls(on);
    emit settingsChanged();
}

void MidiInput::bend(int value)
{
    m_bend = value;
    Polyphony* voices = Polyphony::of(m_window);
    if (voices)
        voices->setBend(value);
    if (!voices || !voices->isActive())
        bendOneVoice();
}

void MidiInput::bendOneVoice()
{
    // The one voice's pitch, when the sounding note is MIDI's; the renderer
    // takes it at its next buffer, the phase running on.
    if (m_lastNote >= 0 && m_window->soundingToken() == m_lastToken
        && m_lastToken != NoteLifecycle::kNone)
        st(freq, noteFrequency(m_lastNote) * Polyphony::bendFactor(m_bend));
}

void MidiInput::showKey(int note, bool down)
{
    QPointer<QToolButton>& shown = m_shownKeys[std::size_t(note)];
    if (!down) {
        if (shown)
            shown->setDown(false);
        shown = nullptr;
        return;
    }
    if (!m_startNote)
        return;
    const int key = note - startNoteOfIndex(m_startNote->currentIndex());
    const QVector<QToolButton*> keys = formKeys(m_window);
    if (key >= 0 && key < keys.size() && keys[key]) {
        shown = keys[key];
        shown->setDown(true);
    }
}

void MidiInput::noteOn(Source& source, int note, int velocity)
{
    Polyphony* voices = Polyphony::of(m_window);
    const bool pool = voices && voices->isActive();
    // One voice shows one key: the note it plays.
    if (!pool)
        for (int n = 0; n < 128; n++)
            showKey(n, false);
    const NoteLifecycle::Token token
        = pool ? voices->start(note, velocity) : m_window->startNote(note);
    if (const NoteLifecycle::Token before = m_notes.press(note, token))
        m_window->releaseNote(before);
    m_lastNote = note;
    m_lastToken = token;
    if (!pool && m_bend != MidiRules::kBendCentre)
        bendOneVoice();
    source.held.set(std::size_t(note));
    showKey(note, true);
}

void MidiInput::noteOff(Source& source, int note, bool pedal)
{
    source.held.reset(std::size_t(note));
    const NoteLifecycle::Token held = m_notes.tokenOf(note);
    const NoteLifecycle::Token token = m_notes.lift(note, pedal);
    showKey(note, false);
    if (held != NoteLifecycle::kNone && token == NoteLifecycle::kNone)
        return; // the pedal keeps it
    // One voice, last-note priority: the release of an earlier note that a
    // later one cut off, from MIDI or another input, does nothing.
    m_window->releaseNote(token);
}

void MidiInput::releaseHeld(Source& source)
{
    // The JACK stream's thread lets go of its own, at its next buffer.
    if (m_api == RtMidi::UNIX_JACK)
        FrameMidi::session().askReleaseAll();
    for (int note = 0; note < 128; note++)
        if (source.held.test(std::size_t(note)))
            noteOff(source, note, false);
    // Its pedal will not come up either; which source held the pedal is not
    // known, so a source gone lifts it.
    if (m_notes.pedalDown())
        control(MidiRules::kPedal, 0);
}
