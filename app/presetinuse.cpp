// SPDX-License-Identifier: GPL-3.0-or-later
#include "presetinuse.h"

#include "controls/midiinput.h"
#include "controls/polyphony.h"
#include "statusline.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QMainWindow>
#include <QSlider>

// Ties the title bar and status line to a snapshot of the window's settings, taken when a named
// preset was applied. The change signals connected here lead to settingsChanged(), which reads the
// whole window again, so going back to the snapshot's values clears the mark. The controls are
// looked up once, here, so they must exist before this object is made.
PresetInUse::PresetInUse(QMainWindow* window)
    : QObject(window)
    , m_window(window)
{
    for (QSlider* slider : window->centralWidget()->findChildren<QSlider*>())
        connect(slider, &QSlider::valueChanged, this, &PresetInUse::settingsChanged);
    if (auto* box = window->findChild<QComboBox*>(QStringLiteral("comboBox")))
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PresetInUse::settingsChanged);
    if (auto* voices = window->findChild<Polyphony*>())
        connect(voices, &Polyphony::changed, this, &PresetInUse::settingsChanged);
    if (auto* midi = window->findChild<MidiInput*>())
        connect(midi, &MidiInput::settingsChanged, this, &PresetInUse::settingsChanged);
    show();
}

void PresetInUse::applied(QWidget* window, const QString& name)
{
    auto* self = window->findChild<PresetInUse*>();
    if (!self)
        return;
    self->m_name = name;
    // Read back from the window, so that later comparisons set two readings of the same widgets
    // side by side. Taken before the preset was applied, it would hold the old settings.
    self->m_preset = Preset::fromWindow(window);
    self->show();
}

void PresetInUse::show()
{
    const QString program = QGuiApplication::applicationDisplayName();
    m_window->setWindowModified(false);
    if (m_name.isEmpty()) {
        m_window->setWindowTitle(program);
    } else {
        // "[*]" is where Qt marks the window changed; one in the name stays text.
        QString name = m_name;
        name.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
        // Both texts go in with one arg() call, so a name containing "%2" is not taken for the
        // program's place.
        m_window->setWindowTitle(tr("%1[*] — %2").arg(name, program));
    }
    if (auto* line = m_window->findChild<StatusLine*>())
        line->setPreset(m_name);
}

void PresetInUse::settingsChanged()
{
    if (!m_name.isEmpty())
        m_window->setWindowModified(Preset::fromWindow(m_window) != m_preset);
}
