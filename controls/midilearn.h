// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MIDILEARN_H
#define MIDILEARN_H

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>

class MidiInput;
class QPoint;
class QSlider;
class QTimer;
class QWidget;

// MIDI learn for the attack, decay, sustain level, release and volume
// sliders. A slider's context menu has "Learn MIDI controller": the next
// control change that arrives maps its controller to the slider, and from
// then on that controller moves it, its 0 to 127 spread over the slider's
// range. The slider's value is set, so that its own slot runs and the sound
// follows as it does for the mouse. "Forget MIDI controller CC n" ends it.
//
// One controller moves one slider, and one slider has one controller: a
// controller learned anew leaves the slider it moved before. The pedal, all
// sound off and all notes off are MidiInput's own and cannot be learned
// (pitch bend is no controller). A learned controller is taken whether or
// not MidiInput's controllers are on, on the channel MidiInput plays.
//
// The levels (sustain and volume) never jump: a controller's value far from
// the slider's is reached a few steps at a time, since a step of the level
// is a step of the sound's amplitude, a click. The times change slopes only
// and follow at once.
//
// The mappings are the user's hardware, not a preset's: Preferences keeps
// them across starts.
class MidiLearn : public QObject {
    Q_OBJECT

public:
    MidiLearn(QWidget* window, MidiInput* midi);

    // The sliders' names as mappings() and map() take them: "attack",
    // "decay", "sustain", "release", "volume".
    static QStringList sliders();
    // Whether a controller may be learned: 0 to 127, and not MidiInput's own.
    static bool isLearnable(int controller);
    // The slider's value for a controller's value, spread over its range.
    static int valueOf(int controllerValue, const QSlider* slider);

    // Each slider that has a controller, with it.
    QMap<QString, int> mappings() const;
    // The controller of that slider; -1 forgets the slider's. A controller
    // that is not learnable, or a slider that is not there, changes nothing.
    void map(const QString& slider, int controller);
    // Waits for the next control change, to map it to that slider; another
    // slider's wait ends.
    void learn(const QString& slider);
    void cancelLearning();
    // The slider that waits; empty when none does.
    QString learning() const;

    // What the slider's context menu shows, at `pos` in the slider.
    void showMenu(QSlider* slider, const QPoint& pos);

signals:
    void mappingsChanged();
    void learningChanged();

public slots:
    // A control change that arrived.
    void take(int controller, int value);

private:
    static constexpr int kSliders = 5;
    int indexOf(const QString& slider) const;
    void mapIndex(int index, int controller);
    void moveTowards(int index, int target);
    void glide();
    // In the window's status bar, for ms (0: until something else is said);
    // an empty text takes back what it said last.
    void say(const QString& text, int ms = 0);

    MidiInput* m_midi;
    std::array<QPointer<QSlider>, kSliders> m_sliders {};
    std::array<int, kSliders> m_controller; // -1: none
    std::array<int, kSliders> m_target; // where a level glides to; -1: nowhere
    int m_learning = -1;
    bool m_moving = false; // the slider is set from here
    QString m_said; // in the status bar
    QTimer* m_glide;
};

#endif // MIDILEARN_H
