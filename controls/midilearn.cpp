// SPDX-License-Identifier: GPL-3.0-or-later
#include "midilearn.h"

#include "controls/midiinput.h"
#include "synth/midirules.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Turns MIDI control changes into slider moves. take() first completes a waiting learn by writing
// m_controller, then looks the controller up there and hands the scaled value to moveTowards().
// That sets the slider at once or, for a level, sets one step and leaves the goal in m_target,
// from where the timer's glide() goes on until it is reached. m_sliders, m_controller and m_target
// share one index, the row in kLearnable.
constexpr int kControllers = 128;
constexpr int kControllerTop = kControllers - 1;

// A level moves at most this many of its steps at once, then again after
// kGlideMs: its whole range of 100 steps in a quarter of a second, while a
// knob turned by hand, which sends a value every few milliseconds, moves it
// no faster than that anyway.
constexpr int kGlideSteps = 2;
constexpr int kGlideMs = 5;

// How long the status bar tells which controller was learned.
constexpr int kSaidMs = 5000;

struct Learnable {
    const char* key; // as the preferences keep it
    const char* object;
    bool glides;
};

// The constructor checks only the number of rows against kSliders. The first column is also the
// name that map(), learn() and mappings() use, so a changed key no longer matches mappings kept
// under the old one.
const Learnable kLearnable[] = {
    { "attack", "verticalSlider_A", false },
    { "decay", "verticalSlider_D", false },
    { "sustain", "verticalSlider_SL", true },
    { "release", "verticalSlider_R", false },
    { "volume", "verticalSlider_volume", true },
};

// The slider's name as a screen reader says it (AccessibleControls sets
// it), else its key.
QString nameOf(const QSlider* slider, int index)
{
    const QString name = slider ? slider->accessibleName() : QString();
    return name.isEmpty() ? QString::fromLatin1(kLearnable[index].key) : name;
}

} // namespace

MidiLearn::MidiLearn(QWidget* window, MidiInput* midi)
    : QObject(window)
    , m_midi(midi)
    , m_glide(new QTimer(this))
{
    static_assert(std::size(kLearnable) == kSliders, "one entry per slider");
    // Both arrays are declared without initial values, and 0 would be a real controller number, so
    // they are filled before any signal is connected.
    m_controller.fill(-1);
    m_target.fill(-1);
    m_glide->setInterval(kGlideMs);
    connect(m_glide, &QTimer::timeout, this, &MidiLearn::glide);
    for (int i = 0; i < kSliders; i++) {
        QSlider* slider = window->findChild<QSlider*>(QLatin1String(kLearnable[i].object));
        // Stored even when null, so that the indices stay in step with kLearnable; the readers
        // check for null.
        m_sliders[size_t(i)] = slider;
        if (!slider)
            continue;
        slider->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(slider, &QWidget::customContextMenuRequested, this,
            [this, slider](const QPoint& pos) { showMenu(slider, pos); });
        // Moved otherwise (the mouse, a key, a preset): a glide under way
        // would undo that, so it ends.
        connect(slider, &QSlider::valueChanged, this, [this, i] {
            // setValue() emits valueChanged before it returns, so moves made by moveTowards()
            // arrive here too. Without the m_moving test each glide step would erase its own
            // target and the glide would end after one step.
            if (!m_moving)
                m_target[size_t(i)] = -1;
        });
    }
    if (midi)
        connect(midi, &MidiInput::controllerMoved, this, &MidiLearn::take);
}

QStringList MidiLearn::sliders()
{
    QStringList keys;
    for (const Learnable& l : kLearnable)
        keys << QLatin1String(l.key);
    return keys;
}

bool MidiLearn::isLearnable(int controller)
{
    return controller >= 0 && controller < kControllers && controller != MidiRules::kPedal
        && controller != MidiRules::kAllSoundOff && controller != MidiRules::kAllNotesOff;
}

int MidiLearn::valueOf(int controllerValue, const QSlider* slider)
{
    const int span = slider->maximum() - slider->minimum();
    const int value = std::clamp(controllerValue, 0, kControllerTop);
    // Multiplied as a double and rounded: on a range of 0 to 100, value 64 gives 50.39 and so 50,
    // while 0 and 127 reach the two ends exactly.
    return slider->minimum() + int(std::lround(double(value) * span / kControllerTop));
}

QMap<QString, int> MidiLearn::mappings() const
{
    QMap<QString, int> map;
    for (int i = 0; i < kSliders; i++)
        if (m_controller[size_t(i)] >= 0)
            map.insert(QLatin1String(kLearnable[i].key), m_controller[size_t(i)]);
    return map;
}

int MidiLearn::indexOf(const QString& slider) const
{
    for (int i = 0; i < kSliders; i++)
        if (slider == QLatin1String(kLearnable[i].key))
            return i;
    return -1;
}

void MidiLearn::map(const QString& slider, int controller)
{
    const int index = indexOf(slider);
    if (index >= 0 && (controller == -1 || isLearnable(controller)))
        mapIndex(index, controller);
}

void MidiLearn::mapIndex(int index, int controller)
{
    if (m_controller[size_t(index)] == controller)
        return;
    // Takes the controller away from the slider that had it. This comes before the new entry is
    // stored, or it would wipe that one as well.
    if (controller >= 0)
        std::replace(m_controller.begin(), m_controller.end(), controller, -1);
    m_controller[size_t(index)] = controller;
    emit mappingsChanged();
}

void MidiLearn::learn(const QString& slider)
{
    const int index = indexOf(slider);
    if (index < 0 || index == m_learning)
        return;
    m_learning = index;
    say(tr("Move a knob or fader of your MIDI controller to set %1 with it.")
            .arg(nameOf(m_sliders[size_t(index)], index)));
    emit learningChanged();
}

void MidiLearn::cancelLearning()
{
    if (m_learning < 0)
        return;
    m_learning = -1;
    say(QString());
    emit learningChanged();
}

QString MidiLearn::learning() const
{
    return m_learning < 0 ? QString() : QString::fromLatin1(kLearnable[m_learning].key);
}

void MidiLearn::take(int controller, int value)
{
    // A controller that cannot be learned leaves the wait on, so pressing the pedal meanwhile does
    // not end it.
    if (m_learning >= 0 && isLearnable(controller)) {
        const int index = m_learning;
        // Cleared before mapIndex() emits mappingsChanged, so that a slot asking learning() then
        // finds no slider waiting.
        m_learning = -1;
        mapIndex(index, controller);
        say(tr("MIDI controller CC %1 sets %2.")
                .arg(controller)
                .arg(nameOf(m_sliders[size_t(index)], index)),
            kSaidMs);
        emit learningChanged();
    }
    // Reached by the message just learned too, so the slider follows from the first value on.
    // mapIndex() keeps a controller in one entry at most, so the first match is the only one.
    const auto found = std::find(m_controller.begin(), m_controller.end(), controller);
    if (found == m_controller.end())
        return;
    const int index = int(found - m_controller.begin());
    if (const QSlider* slider = m_sliders[size_t(index)])
        moveTowards(index, valueOf(value, slider));
}

void MidiLearn::moveTowards(int index, int target)
{
    QSlider* slider = m_sliders[size_t(index)];
    const int now = slider->value();
    int next = target;
    // With the slider at 40 and a target of 90, this call sets 42 and keeps 90 in m_target; 24
    // ticks of the timer cover the rest.
    if (kLearnable[index].glides)
        next = std::clamp(target, now - kGlideSteps, now + kGlideSteps);
    // As -1 stands for no target, a glide needs a slider whose range does not go below 0.
    m_target[size_t(index)] = next == target ? -1 : target;
    m_moving = true;
    slider->setValue(next);
    m_moving = false;
    // Starting a running timer begins its interval anew, and values arriving less than 5 ms apart
    // would keep putting the tick off.
    if (m_target[size_t(index)] >= 0 && !m_glide->isActive())
        m_glide->start();
}

void MidiLearn::glide()
{
    bool more = false;
    for (int i = 0; i < kSliders; i++) {
        // moveTowards() uses the slider unchecked, so a deleted one is passed over here; it does
        // not keep the timer running either.
        if (m_target[size_t(i)] < 0 || !m_sliders[size_t(i)])
            continue;
        moveTowards(i, m_target[size_t(i)]);
        // Read again because moveTowards() sets it to -1 on arrival.
        more = more || m_target[size_t(i)] >= 0;
    }
    if (!more)
        m_glide->stop();
}

void MidiLearn::say(const QString& text, int ms)
{
    auto* window = qobject_cast<QMainWindow*>(parent());
    if (!window)
        return;
    // Nothing said: what it said goes, and only that.
    if (!text.isEmpty())
        window->statusBar()->showMessage(text, ms);
    else if (window->statusBar()->currentMessage() == m_said)
        window->statusBar()->clearMessage();
    // Remembered so that a later empty text clears the bar only while it still shows this message,
    // not another's.
    m_said = text;
}

void MidiLearn::showMenu(QSlider* slider, const QPoint& pos)
{
    const auto found = std::find(m_sliders.begin(), m_sliders.end(), slider);
    if (found == m_sliders.end())
        return;
    const int index = int(found - m_sliders.begin());
    const QString key = QString::fromLatin1(kLearnable[index].key);
    auto* menu = new QMenu(slider);
    menu->setObjectName(QStringLiteral("menuMidiLearn"));
    // popup() returns while the menu is still open, so the menu frees itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* learnItem = menu->addAction(tr("&Learn MIDI controller"));
    learnItem->setObjectName(QStringLiteral("actionLearnController"));
    learnItem->setCheckable(true);
    // Choosing the item toggles it, so on the slider that already waits it arrives as off and
    // cancels.
    learnItem->setChecked(m_learning == index);
    // Without a MIDI system nothing would ever come.
    learnItem->setEnabled(m_midi && m_midi->isOn());
    connect(learnItem, &QAction::triggered, this, [this, key](bool on) {
        if (on)
            learn(key);
        else
            cancelLearning();
    });
    const int controller = m_controller[size_t(index)];
    if (controller >= 0) {
        QAction* forget = menu->addAction(tr("&Forget MIDI controller CC %1").arg(controller));
        forget->setObjectName(QStringLiteral("actionForgetController"));
        connect(forget, &QAction::triggered, this, [this, key] { map(key, -1); });
    }
    menu->popup(slider->mapToGlobal(pos));
}
