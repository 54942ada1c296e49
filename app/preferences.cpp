// SPDX-License-Identifier: GPL-3.0-or-later
#include "preferences.h"

#include "appsettings.h"
#include "controls/midiinput.h"
#include "controls/midilearn.h"
#include "startuperrors.h"
#include "synth/midirules.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

#include <iostream>
#include <optional>

namespace {

// Carries the MIDI channel, the controllers switch and the learned slider controllers between the
// settings file and the running window. The constructor reads the file first and only then
// connects the signals, so what apply() sets through MidiLearn is not written straight back. From
// then on a choice in the menu goes through keep(), and a changed mapping through keepMappings().
// Each read or write makes its own AppSettings, and a file with a reported problem is neither used
// nor written.
const char kChannel[] = "midi/channel";
const char kControls[] = "midi/controls";
const char kLearnGroup[] = "midi-learn";

QString learnKey(const QString& slider)
{
    return QLatin1String(kLearnGroup) + QLatin1Char('/') + slider;
}

// Goes by way of the text so that toInt() can report failure: "7" gives 7, while "", "7.5" and
// "on" give nullopt instead of passing for 0, which is a valid channel.
std::optional<int> whole(const QVariant& value)
{
    bool ok = false;
    const int n = value.toString().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

} // namespace

Preferences::Preferences(QMainWindow* window, MidiInput* midi, MidiLearn* learn)
    : QObject(window)
    , m_window(window)
    , m_midi(midi)
    , m_learn(learn)
{
    apply();
    // triggered comes when the user picks an item, not when code calls setChecked(), so checking
    // an item from code does not reach keep() by this connection.
    if (auto* channels = window->findChild<QMenu*>(QStringLiteral("menuMidiChannel")))
        connect(channels, &QMenu::triggered, this,
            [this](QAction* a) { keep(QLatin1String(kChannel), a->data().toInt()); });
    if (auto* controls = window->findChild<QAction*>(QStringLiteral("actionMidiControls")))
        connect(controls, &QAction::triggered, this,
            [this](bool on) { keep(QLatin1String(kControls), on); });
    if (m_learn)
        connect(m_learn, &MidiLearn::mappingsChanged, this, &Preferences::keepMappings);
}

void Preferences::apply()
{
    const AppSettings settings;
    // Said in a box too when the window shows, for a launcher's user.
    auto say = [this](const QString& message) {
        warn(message);
        StartupErrors::warning(m_window, message);
    };
    if (!settings.problem().isEmpty()) {
        say(settings.problem());
        return;
    }
    auto unused = [&](const QString& key, const QVariant& value, const QString& wanted) {
        // The four-argument arg() fills all the places in one pass, so a percent sign and digit in
        // the file's value are shown as they stand, not taken for a place.
        say(tr("%1: %2 = %3 is not %4; it is not used.")
                .arg(settings.fileName(), key, value.toString(), wanted));
    };
    const QVariant channel = settings.value(QLatin1String(kChannel));
    if (channel.isValid() && m_midi) {
        const std::optional<int> n = whole(channel);
        if (n && *n >= 0 && *n <= MidiRules::kChannels)
            m_midi->setChannel(*n);
        else
            unused(QLatin1String(kChannel), channel,
                tr("a MIDI channel (0 for every channel, or 1 to %1)").arg(MidiRules::kChannels));
    }
    const QVariant controls = settings.value(QLatin1String(kControls));
    if (controls.isValid() && m_midi) {
        const QString text = controls.toString();
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            m_midi->setControls(text == QLatin1String("true"));
        else
            unused(QLatin1String(kControls), controls, tr("true or false"));
    }
    if (!m_learn)
        return;
    for (const QString& slider : MidiLearn::sliders()) {
        const QVariant controller = settings.value(learnKey(slider));
        if (!controller.isValid())
            continue;
        const std::optional<int> n = whole(controller);
        if (n && MidiLearn::isLearnable(*n))
            m_learn->map(slider, *n);
        else
            unused(learnKey(slider), controller,
                tr("a controller that can be learned (a CC number, but not %1, %2 or %3)")
                    .arg(MidiRules::kPedal)
                    .arg(MidiRules::kAllSoundOff)
                    .arg(MidiRules::kAllNotesOff));
    }
}

void Preferences::keep(const QString& key, const QVariant& value)
{
    AppSettings settings;
    if (!settings.problem().isEmpty())
        return; // said when the window was made
    settings.setValue(key, value);
    // The write may wait until sync(), so status() is asked after it; asked before, it could miss
    // that the file cannot be written.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        warn(tr("%1: cannot be written; the preference is kept for this run only.")
                 .arg(settings.fileName()));
}

void Preferences::keepMappings()
{
    AppSettings settings;
    if (!settings.problem().isEmpty())
        return;
    // The group is emptied first because the loop writes only the present mappings: once volume=7
    // is forgotten, its line would otherwise stay and be mapped again at the next start.
    settings.remove(QLatin1String(kLearnGroup));
    const QMap<QString, int> mappings = m_learn->mappings();
    for (auto it = mappings.begin(); it != mappings.end(); ++it)
        settings.setValue(learnKey(it.key()), it.value());
    settings.sync();
    if (settings.status() != QSettings::NoError)
        warn(tr("%1: cannot be written; the controllers learned are kept for this run only.")
                 .arg(settings.fileName()));
}

void Preferences::warn(const QString& message)
{
    std::cerr << "adsr-synth: " << message.toStdString() << std::endl;
}
