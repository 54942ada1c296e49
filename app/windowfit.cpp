// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowfit.h"

#include "axisfit.h"
#include "notename.h"
#include "synth/constants.h"
#include "synth/slidersteps.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <algorithm>
#include <qcustomplot.h>

namespace {

// The read-outs and the sliders they show, as the slots write them: the
// times in whole milliseconds (ten a step), the levels as fractions of 1.
struct ReadOut {
    const char* label;
    const char* slider;
    bool milliseconds;
};
const ReadOut kReadOuts[] = {
    { "label_Aval", "verticalSlider_A", true },
    { "label_Dval", "verticalSlider_D", true },
    { "label_SLval", "verticalSlider_SL", false },
    { "label_Rval", "verticalSlider_R", true },
    { "label_volume", "verticalSlider_volume", false },
};

QStringList textsOf(const QLabel* label, const QWidget* form)
{
    for (const ReadOut& r : kReadOuts) {
        if (label->objectName() != QLatin1String(r.label))
            continue;
        QStringList texts;
        if (auto* slider = form->findChild<QSlider*>(QLatin1String(r.slider)))
            for (int v = slider->minimum(); v <= slider->maximum(); v++)
                texts << (r.milliseconds ? QString::number(v * kMsPerStep)
                                         : QString::number(v * kLevelPerStep));
        return texts;
    }
    return { label->text() };
}

// What the margins and fixed gaps close up to where the screen is short of
// room: apart enough that the groups still read as groups.
constexpr int kTightGap = 6;

void tightenLayout(QLayout* layout)
{
    for (int i = 0; i < layout->count(); i++) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout()) {
            tightenLayout(inner);
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            const QSizePolicy policy = spacer->sizePolicy();
            const QSize size = spacer->sizeHint();
            auto tight = [](QSizePolicy::Policy p, int length) {
                return p == QSizePolicy::Fixed ? std::min(length, kTightGap) : length;
            };
            spacer->changeSize(tight(policy.horizontalPolicy(), size.width()),
                tight(policy.verticalPolicy(), size.height()), policy.horizontalPolicy(),
                policy.verticalPolicy());
        }
    }
    layout->invalidate();
}

QSize textNeed(const QFontMetrics& fm, const QStringList& texts, int flags = 0)
{
    QSize need(0, fm.height());
    for (const QString& text : texts) {
        const QRect box = fm.boundingRect(QRect(0, 0, 4000, 4000), flags, text);
        need = need.expandedTo(
            QSize(std::max(box.width(), fm.horizontalAdvance(text)), box.height()));
    }
    return need;
}

// The size a text widget needs for its text at its font now.
QSize need(QWidget* w, const QWidget* form, QSize drawn)
{
    const QFontMetrics fm = w->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QMargins m = label->contentsMargins();
        const int margin = 2 * label->margin();
        // A read-out keeps a space's room beside its text, so that the
        // ones side by side never run into one another ("0.25500").
        const QStringList texts = textsOf(label, form);
        const bool readOut = texts.size() > 1;
        const int gap = readOut ? fm.horizontalAdvance(QLatin1Char(' ')) : 0;
        return textNeed(fm, texts, int(label->alignment()))
            + QSize(m.left() + m.right() + margin + gap, m.top() + m.bottom() + margin);
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); i++)
            items << combo->itemText(i);
        // What the frame and the arrow take at the drawn size.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.rect = QRect(QPoint(), drawn);
        const QRect field = combo->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const QSize text = textNeed(fm, items);
        return QSize(text.width() + drawn.width() - field.width(), combo->sizeHint().height());
    }
    if (auto* plot = qobject_cast<QCustomPlot*>(w))
        return AxisFit::minimumSize(plot);
    if (auto* key = qobject_cast<QToolButton*>(w)) {
        // Every key the room of the widest note any key can show: all of
        // one width, like a keyboard's, whatever the start note.
        QStringList notes;
        for (int i = 0; i < kStartNoteCount; i++)
            for (int offset = 0; offset < kKeyCount; offset++)
                notes << NoteName::keyLabel(startNoteOfIndex(i) + offset);
        return textNeed(fm, notes).expandedTo(textNeed(fm, { key->text() })) + QSize(4, 4);
    }
    return w->sizeHint();
}

} // namespace

WindowFit::WindowFit(QMainWindow* window)
    : QObject(window)
    , m_window(window)
{
    QWidget* form = window->centralWidget();
    for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)
            || qobject_cast<QComboBox*>(w) || qobject_cast<QCustomPlot*>(w))
            m_drawn.insert(w, w->minimumSize());
    fitTexts();

    // The form was drawn for a window without a menu bar.
    const QSize drawn = window->size() + QSize(0, window->menuBar()->sizeHint().height());
    window->resize(drawn.expandedTo(window->minimumSizeHint()));
    // Laid out now, not at the first show: the widgets have their places
    // from the start, as they had in the drawn form.
    window->layout()->activate();
    form->layout()->activate();
    window->installEventFilter(this);
}

void WindowFit::fitTexts()
{
    const QWidget* form = m_window->centralWidget();
    for (auto it = m_drawn.cbegin(); it != m_drawn.cend(); ++it) {
        QWidget* w = it.key();
        const QSize size = it.value().expandedTo(need(w, form, it.value()));
        // A text widget drawn at a fixed size keeps one; the keys only
        // have a minimum and share the room the form gives them.
        if (w->maximumSize() == w->minimumSize())
            w->setFixedSize(size);
        else
            w->setMinimumSize(size);
    }
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            fitTexts();
        else if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            fitScreen();
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowFit::fitScreen()
{
    // The offscreen platform's screen is a stand-in that nobody sees.
    QScreen* screen = m_window->screen();
    if (!screen || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    const QRect available = screen->availableGeometry();
    // Before the window manager has framed the window its frame is unknown:
    // room for a title bar is kept.
    QSize frame = m_window->frameGeometry().size() - m_window->size();
    if (frame.isNull())
        frame = QSize(0, m_window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const QSize room = available.size() - frame;
    if (m_window->width() <= room.width() && m_window->height() <= room.height())
        return;

    auto tooLarge = [&] {
        const QSize minimum = m_window->minimumSizeHint();
        return minimum.width() > room.width() || minimum.height() > room.height();
    };
    if (tooLarge())
        tighten();
    if (tooLarge()) {
        // Smaller than the form can be: the form scrolls in the window.
        auto* area = new QScrollArea;
        area->setObjectName(QStringLiteral("formScrollArea"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(m_window->takeCentralWidget());
        m_window->setCentralWidget(area);
        m_window->layout()->activate();
    }
    m_window->resize(m_window->size().boundedTo(room).expandedTo(m_window->minimumSizeHint()));
    m_window->move(available.topLeft());
}

void WindowFit::tighten()
{
    QLayout* form = m_window->centralWidget()->layout();
    const QMargins margins = form->contentsMargins();
    form->setContentsMargins(std::min(margins.left(), kTightGap),
        std::min(margins.top(), kTightGap), std::min(margins.right(), kTightGap),
        std::min(margins.bottom(), kTightGap));
    tightenLayout(form);
    // The window's layout holds the form's old minimum as the window's.
    form->activate();
    m_window->layout()->invalidate();
    m_window->layout()->activate();
}
