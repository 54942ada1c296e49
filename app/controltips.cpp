// SPDX-License-Identifier: GPL-3.0-or-later
#include "controltips.h"

#include "accessiblecontrols.h"
#include "controls/formkeys.h"
#include "controls/keyboardlayout.h"
#include "notename.h"
#include "synth/constants.h"
#include "synth/notesettings.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace {

// Each slider with the caption below it and the read-out above it.
struct SliderLabels {
    const char* slider;
    const char* caption;
    const char* readOut;
};
// The captions and read-outs are looked up one by one, so a label the form lacks costs only its
// own tip.
const SliderLabels kSliderLabels[] = {
    { "verticalSlider_A", "label_A", "label_Aval" },
    { "verticalSlider_D", "label_D", "label_Dval" },
    { "verticalSlider_SL", "label_SL", "label_SLval" },
    { "verticalSlider_R", "label_R", "label_Rval" },
    { "verticalSlider_volume", "label", "label_volume" },
};

// Lowers the first letter, since the text follows a colon. The test matters: an empty text has no
// first character to write to.
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

// Apart from the keys' tips, everything is written once, here, from the accessible names, purposes
// and descriptions. AccessibleControls must therefore have been made for this window before, or
// the tips would lack those words.
ControlTips::ControlTips(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_startNote(window->findChild<QComboBox*>(QStringLiteral("comboBox")))
    , m_layout(window->findChild<KeyboardLayout*>())
{
    // "Name, range: what it does", in the words a screen reader uses.
    auto tip = [](QWidget* w, const QString& range, const QString& what) {
        // For the attack slider this gives "Attack, 10 to 1000 ms: time to rise from silence to
        // the peak"; without a range, "Stop: silences the sound at once (Esc)". Passing the texts
        // to one arg() call fills all places in one pass, so a percent sign in one of them is not
        // taken for a place.
        w->setToolTip(range.isEmpty()
                ? QStringLiteral("%1: %2").arg(w->accessibleName(), lowerFirst(what))
                : QStringLiteral("%1, %2: %3").arg(w->accessibleName(), range, lowerFirst(what)));
    };
    for (const SliderLabels& s : kSliderLabels) {
        auto* slider = window->findChild<QSlider*>(QLatin1String(s.slider));
        if (!slider)
            continue;
        tip(slider, AccessibleControls::rangeText(slider), AccessibleControls::purpose(slider));
        // Copies the slider's tip, so it has to come after the tip() call above.
        if (auto* caption = window->findChild<QLabel*>(QLatin1String(s.caption)))
            caption->setToolTip(slider->toolTip());
        if (auto* readOut = window->findChild<QLabel*>(QLatin1String(s.readOut)))
            readOut->setToolTip(
                QStringLiteral("%1 as set now, %2")
                    .arg(slider->accessibleName(), AccessibleControls::rangeText(slider)));
    }
    if (m_startNote) {
        // The first and last entries of the start-note box, as note numbers. They are the range of
        // the lowest key, not of the whole keyboard, which reaches higher.
        const int lowest = startNoteOfIndex(0);
        const int highest = startNoteOfIndex(kStartNoteCount - 1);
        tip(m_startNote,
            QStringLiteral("%1 to %2 (MIDI note %3 to %4)")
                .arg(NoteName::full(lowest), NoteName::full(highest))
                .arg(lowest)
                .arg(highest),
            m_startNote->accessibleDescription());
    }
    for (const char* name : { "pushButton_Stop", "pushButton_quit" })
        if (QWidget* button = window->findChild<QWidget*>(QLatin1String(name)))
            tip(button, QString(), button->accessibleDescription());
    if (QWidget* plot = window->findChild<QWidget*>(QStringLiteral("customPlot")))
        tip(plot, QString(),
            QStringLiteral("The envelope the sliders give: the amplitude, 0 to 1, up; the time, "
                           "0 to %1 s, across. A line marks where each sounding note is.")
                .arg(double(kPreviewFrames) / kSampleRate));

    // A new start note gives every key another note, and a new layout another letter; either way
    // all the keys' tips are written again.
    if (m_startNote)
        connect(m_startNote, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ControlTips::tipKeys);
    if (m_layout)
        connect(m_layout, &KeyboardLayout::changed, this, &ControlTips::tipKeys);
    // Neither signal comes for the state at the start, so the first tips are made here.
    tipKeys();
}

// Safe to call without the box or the layout: the keys then count from the first start note, or
// their tips leave out the letter.
void ControlTips::tipKeys()
{
    const int start = startNoteOfIndex(m_startNote ? m_startNote->currentIndex() : 0);
    const QVector<QToolButton*> keys = formKeys(m_window);
    for (int i = 0; i < keys.size(); i++) {
        // A key missing from the form keeps its place in the list as null, so i stays the distance
        // in semitones from the start note.
        if (!keys[i])
            continue;
        const int note = start + i;
        QString tip = QStringLiteral("%1, %2 Hz (MIDI note %3): sounds while held down")
                          .arg(NoteName::full(note))
                          .arg(noteFrequency(note), 0, 'f', 1)
                          .arg(note);
        const QString letter = m_layout ? m_layout->character(i) : QString();
        if (!letter.isEmpty())
            tip += QStringLiteral("; the letter %1 plays it too").arg(letter);
        keys[i]->setToolTip(tip);
    }
}
