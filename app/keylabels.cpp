// SPDX-License-Identifier: GPL-3.0-or-later
#include "keylabels.h"

#include "controls/formkeys.h"
#include "controls/keyboardlayout.h"
#include "notename.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

namespace {

QString styleOf(const WindowColours::Key& key)
{
    return QStringLiteral("QToolButton { background: %1; border: 1px solid %2;"
                          " border-radius: 0px; }"
                          "QToolButton:pressed { background: %3; }"
                          "QToolButton:focus { border: 2px solid palette(highlight); }")
        .arg(key.fill.name(), key.border.name(), key.down.name());
}

// Where the font lacks the sharp sign, "C#" reads better than a box.
QString drawable(QString text, const QFont& font)
{
    if (!QFontMetrics(font).inFont(NoteName::kSharp))
        text.replace(NoteName::kSharp, QLatin1Char('#'));
    return text;
}

// The font, made smaller if need be, in which the text fits the width.
QFont fitted(QFont font, const QString& text, int width)
{
    const int needed = QFontMetrics(font).horizontalAdvance(text);
    if (needed > width && needed > 0) {
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * width / needed);
        else
            font.setPixelSize(qMax(1, font.pixelSize() * width / needed));
    }
    return font;
}

// Where a key's texts go: inside its border, a little above its bottom edge.
QRect textArea(const QWidget* key)
{
    return key->rect().adjusted(2, 2, -2, -4);
}

} // namespace

KeyLabels::KeyLabels(QWidget* window, const KeyboardLayout* layout)
    : QObject(window)
    , m_startNote(window->findChild<QComboBox*>("comboBox"))
    , m_layout(layout)
{
    const QVector<QToolButton*> keys = formKeys(window);
    for (int i = 0; i < keys.size(); i++) {
        QToolButton* key = keys[i];
        m_keys.push_back(key);
        if (key)
            key->installEventFilter(this);
    }
    setColours(WindowColours::of(window->palette()));
    if (m_startNote) {
        for (int i = 0; i < m_startNote->count(); i++) {
            const int note = startNoteOfIndex(i);
            // The item keeps its short text: "Start Note 60 (C4)" widened the
            // box and moved every key of the form. The lowest key shows the
            // name, and the item's tip says it.
            m_startNote->setItemData(i,
                QStringLiteral("The keys start at %1 (MIDI note %2)")
                    .arg(NoteName::full(note))
                    .arg(note),
                Qt::ToolTipRole);
        }
        connect(m_startNote, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &KeyLabels::relabel);
    }
    if (layout)
        connect(layout, &KeyboardLayout::changed, this, &KeyLabels::relabel);
    relabel();
}

void KeyLabels::setColours(const WindowColours& colours)
{
    m_colours = colours;
    for (int i = 0; i < m_keys.size(); i++) {
        QToolButton* key = m_keys[i];
        if (!key)
            continue;
        // Any start note is a C: the keys' colours are those of the offsets.
        const QString style = styleOf(NoteName::isSharp(i) ? colours.dark : colours.light);
        if (key->styleSheet() != style)
            key->setStyleSheet(style);
        key->update();
    }
}

void KeyLabels::relabel()
{
    const int start = startNoteOfIndex(m_startNote ? m_startNote->currentIndex() : 0);
    for (int i = 0; i < m_keys.size(); i++) {
        QToolButton* key = m_keys[i];
        if (!key)
            continue;
        const int note = start + i;
        const QString letter = m_layout ? m_layout->character(i) : QString();
        key->setText(drawable(NoteName::keyLabel(note), key->font()));
        key->setAccessibleName(NoteName::spoken(note));
        key->setAccessibleDescription(letter.isEmpty()
                ? QStringLiteral("MIDI note %1").arg(note)
                : QStringLiteral("MIDI note %1, letter %2").arg(note).arg(letter));
        key->update();
    }
}

bool KeyLabels::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return false;
    for (int i = 0; i < m_keys.size(); i++)
        if (m_keys[i] == watched) {
            paintKey(m_keys[i], i);
            return true;
        }
    return false;
}

// The style draws the key itself (its colours, pressed or not, the focus);
// the two texts go at the bottom, where a piano's keys are played.
void KeyLabels::paintKey(QToolButton* key, int offset)
{
    QStylePainter painter(key);
    QStyleOptionToolButton option;
    option.initFrom(key);
    option.state |= key->isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    option.subControls = QStyle::SC_ToolButton;
    option.activeSubControls = key->isDown() ? QStyle::SC_ToolButton : QStyle::SC_None;
    option.toolButtonStyle = Qt::ToolButtonTextOnly;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);

    const bool dark = NoteName::isSharp(offset);
    const QRect area = textArea(key);
    const QString note = key->text();
    const QString letter = m_layout ? m_layout->character(offset) : QString();
    // One size for every key's note, the one in which the widest fits, and
    // the letter smaller than the note.
    QString widest = note;
    for (const QToolButton* other : m_keys)
        if (other
            && QFontMetrics(key->font()).horizontalAdvance(other->text())
                > QFontMetrics(key->font()).horizontalAdvance(widest))
            widest = other->text();
    // The narrowest key's room, so that a key a pixel narrower than the
    // rest does not show its note smaller.
    int room = area.width();
    for (const QToolButton* other : m_keys)
        if (other)
            room = qMin(room, textArea(other).width());
    const QFont noteFont = fitted(key->font(), widest, room);
    QFont letterFont = noteFont;
    if (letterFont.pointSizeF() > 0)
        letterFont.setPointSizeF(letterFont.pointSizeF() * 0.8);
    else
        letterFont.setPixelSize(qMax(1, letterFont.pixelSize() * 4 / 5));
    letterFont = fitted(letterFont, letter, area.width());

    const int letterHeight = QFontMetrics(letterFont).height();
    const QRect letterArea(
        area.left(), area.bottom() - letterHeight + 1, area.width(), letterHeight);
    QRect noteArea = area;
    noteArea.setBottom(letterArea.top() - 1);

    const WindowColours::Key& colours = dark ? m_colours.dark : m_colours.light;
    painter.setFont(noteFont);
    painter.setPen(colours.note);
    painter.drawText(noteArea, Qt::AlignHCenter | Qt::AlignBottom, note);
    painter.setFont(letterFont);
    painter.setPen(colours.letter);
    painter.drawText(letterArea, Qt::AlignHCenter | Qt::AlignBottom, letter);
}
