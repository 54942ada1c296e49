// SPDX-License-Identifier: GPL-3.0-or-later
#include "voicemenu.h"

#include "controls/midiinput.h"
#include "controls/polyphony.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

// Builds the voice and MIDI entries of the Settings menu and keeps their check marks in step with
// the Polyphony and MidiInput objects that hold the values. A user's click goes from the action to
// a setter on one of those objects; their change signals lead back to showSettings(), which reads
// the values and sets the marks. The menu itself keeps no copy of a setting. The voices object
// must exist, while the MIDI input may be null. settingsMenu() returns the same menu on every call
// for a window, so other code can add entries to it.
QMenu* VoiceMenu::settingsMenu(QMainWindow* window)
{
    QMenuBar* bar = window->menuBar();
    if (auto* menu = bar->findChild<QMenu*>(QStringLiteral("menuSettings")))
        return menu;
    auto* menu = new QMenu(tr("&Settings"), bar);
    menu->setObjectName(QStringLiteral("menuSettings"));
    auto* help = bar->findChild<QMenu*>(QStringLiteral("menuHelp"));
    // A null action makes insertMenu() append, so without a Help menu Settings goes last.
    bar->insertMenu(help ? help->menuAction() : nullptr, menu);
    return menu;
}

namespace {

// A submenu of exclusive choices, each with its number as data.
QMenu* choices(QMenu* parent, const QString& title, const char* name,
    const QVector<QPair<QString, int>>& items)
{
    QMenu* menu = parent->addMenu(title);
    menu->setObjectName(QString::fromLatin1(name));
    // The group is exclusive by default: checking one action unchecks the one before it.
    auto* group = new QActionGroup(menu);
    for (const auto& [text, value] : items) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        a->setData(value);
        group->addAction(a);
    }
    return menu;
}

// Relies on the group to clear the old mark. A value that no entry carries leaves the marks as
// they were.
void check(QMenu* menu, int value)
{
    for (QAction* a : menu->actions())
        if (a->data().toInt() == value)
            a->setChecked(true);
}

} // namespace

VoiceMenu::VoiceMenu(QMainWindow* window, Polyphony* voices, MidiInput* midi)
    : QObject(window)
    , m_voices(voices)
    , m_midi(midi)
{
    QMenu* settings = settingsMenu(window);
    QVector<QPair<QString, int>> counts { { tr("1 (one note at a time)"), 1 } };
    for (int n = 2; n <= 16; n++)
        counts.push_back({ QString::number(n), n });
    m_voicesMenu = choices(settings, tr("&Voices"), "menuVoices", counts);
    m_memory = settings->addAction(tr("&Back to a held note"));
    m_memory->setObjectName(QStringLiteral("actionMonoMemory"));
    m_memory->setCheckable(true);
    m_memory->setToolTip(tr("With one voice, letting go of the sounding note plays the note "
                            "still held that was pressed last"));
    m_velocity = settings->addAction(tr("V&elocity"));
    m_velocity->setObjectName(QStringLiteral("actionVelocity"));
    m_velocity->setCheckable(true);
    // Channel 0 stands for every channel, so 1 to 16 keep their own numbers as data.
    QVector<QPair<QString, int>> channels { { tr("Every channel"), 0 } };
    for (int n = 1; n <= 16; n++)
        channels.push_back({ QString::number(n), n });
    m_channelMenu = choices(settings, tr("MIDI &channel"), "menuMidiChannel", channels);
    m_controls = settings->addAction(tr("MIDI co&ntrollers"));
    m_controls->setObjectName(QStringLiteral("actionMidiControls"));
    m_controls->setCheckable(true);
    m_controls->setToolTip(tr("The sustain pedal, all notes off, all sound off and pitch bend"));
    // Needs all five menu and action pointers set, so it comes after the last of them.
    showSettings();

    // Connected to triggered, which setChecked() doesn't emit: showSettings() can move the marks
    // without calling the setters again.
    connect(m_voicesMenu, &QMenu::triggered, this,
        [this](QAction* a) { m_voices->setVoices(a->data().toInt()); });
    connect(m_velocity, &QAction::triggered, m_voices, &Polyphony::setVelocity);
    connect(m_memory, &QAction::triggered, m_voices, &Polyphony::setMemory);
    connect(m_voices, &Polyphony::changed, this, &VoiceMenu::showSettings);
    if (m_midi) {
        connect(m_channelMenu, &QMenu::triggered, this,
            [this](QAction* a) { m_midi->setChannel(a->data().toInt()); });
        connect(m_controls, &QAction::triggered, m_midi, &MidiInput::setControls);
        connect(m_midi, &MidiInput::settingsChanged, this, &VoiceMenu::showSettings);
    }
}

void VoiceMenu::showSettings()
{
    check(m_voicesMenu, m_voices->voices());
    m_velocity->setChecked(m_voices->velocity());
    m_memory->setChecked(m_voices->memory());
    // Without a MIDI input the menu shows "Every channel" and the controllers unchecked.
    check(m_channelMenu, m_midi ? m_midi->channel() : 0);
    m_controls->setChecked(m_midi && m_midi->controls());
}
