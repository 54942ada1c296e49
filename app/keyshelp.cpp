// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyshelp.h"

#include "controls/computerkeyboard.h"
#include "controls/keyboardlayout.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

// Builds a window that lists which computer keys play, shift the octave, stop and quit, and shows
// it next to the main window. The constructor fills a two-column grid from the ComputerKeyboard
// found under the parent; without one, the rows for letters and octaves are left out. The letters
// are read once, at construction. showBeside() picks a place only while the window is hidden, and
// leaves the arithmetic to besidePosition(), which works on rectangles alone.
KeysHelp::KeysHelp(const QKeySequence& quit, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("keysHelp"));
    setWindowTitle(tr("Keys and shortcuts"));
    setModal(false);

    // The on-screen keys from the left, by their distance from the start
    // note.
    const QString keyNames[]
        = { tr("low C (the start note)"), tr("C♯"), tr("D"), tr("D♯"), tr("E"), tr("F"), tr("F♯"),
              tr("G"), tr("G♯"), tr("A"), tr("A♯"), tr("B"), tr("high C (an octave up)") };
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("keysGrid"));
    grid->setHorizontalSpacing(16);
    int row = 0;
    // The row counter is shared by reference, so the order of the calls is the order of the rows.
    // The key is escaped because it stands inside markup: a layout's "<" or "&" would otherwise be
    // read as part of it.
    auto add = [&](const QString& key, const QString& what) {
        auto* keyLabel = new QLabel(QStringLiteral("<b>%1</b>").arg(key.toHtmlEscaped()));
        grid->addWidget(keyLabel, row, 0);
        grid->addWidget(new QLabel(what), row, 1);
        row++;
    };
    // The characters of the user's layout at the keys' places.
    auto* keyboard = parent ? parent->findChild<ComputerKeyboard*>() : nullptr;
    // This is a window of its own, so the keyboard has to be told to play in it too, as the
    // introduction below promises.
    if (keyboard)
        keyboard->playIn(this);
    const QStringList letters = keyboard ? keyboard->letterNames() : QStringList();
    const int keys = int(sizeof(keyNames) / sizeof(keyNames[0]));
    // The list of letters also holds the two octave keys, so the loop stops at the last of the 13
    // names as well.
    for (int i = 0; i < letters.size() && i < keys; i++)
        add(letters[i], keyNames[i]);
    // One test serves both lookups, which relies on kOctaveDown not being the larger index.
    if (letters.size() > KeyboardLayout::kOctaveUp) {
        add(letters[KeyboardLayout::kOctaveDown], tr("start note an octave down"));
        add(letters[KeyboardLayout::kOctaveUp], tr("start note an octave up"));
    }
    auto name = [](Qt::Key key) { return QKeySequence(key).toString(QKeySequence::NativeText); };
    add(name(ComputerKeyboard::stopKey), tr("Stop"));
    add(quit.toString(QKeySequence::NativeText), tr("Quit"));
    add(name(Qt::Key_Tab), tr("the next control"));

    auto* intro = new QLabel(tr("Letters play the keys whichever control has the focus, in this "
                                "window too; a held letter is one note."));
    intro->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // A Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void KeysHelp::showBeside()
{
    QWidget* main = parentWidget();
    // A window already open stays where the user has put it and is only brought to the front.
    if (!isVisible() && main) {
        // Before the first show the layout may not have sized the window yet, and the placing
        // below needs its real size.
        adjustSize();
        // Before the first show its frame is unknown: as wide as the main
        // window's, which the same window manager draws.
        const QSize frame = main->frameGeometry().size() - main->size();
        const QScreen* screen = main->screen();
        if (screen)
            move(
                besidePosition(main->frameGeometry(), size() + frame, screen->availableGeometry()));
    }
    show();
    raise();
    activateWindow();
}

// Tries right, left, below and above, and takes the first side with room. On a screen 1920 wide, a
// main window at x 900 and 800 wide puts the right side at 1708; a 300 wide window would end at
// 2008, so it goes left, to 900 - 8 - 300 = 592.
QPoint KeysHelp::besidePosition(const QRect& main, const QSize& size, const QRect& available)
{
    // A little apart, as windows side by side are.
    constexpr int kGap = 8;
    // Moves the window along the other axis too, as when the main window's top is above the usable
    // area. QRect's right() and bottom() are the last pixel inside, hence the + 1 wherever an edge
    // is meant.
    auto onScreen = [&](QPoint at) {
        at.setX(qBound(available.left(), at.x(), available.right() + 1 - size.width()));
        at.setY(qBound(available.top(), at.y(), available.bottom() + 1 - size.height()));
        return at;
    };
    const int right = main.right() + 1 + kGap;
    const int left = main.left() - kGap - size.width();
    const int below = main.bottom() + 1 + kGap;
    const int above = main.top() - kGap - size.height();
    if (right + size.width() <= available.right() + 1)
        return onScreen({ right, main.top() });
    if (left >= available.left())
        return onScreen({ left, main.top() });
    if (below + size.height() <= available.bottom() + 1)
        return onScreen({ main.left(), below });
    if (above >= available.top())
        return onScreen({ main.left(), above });
    // No side has room: the top right corner of the screen, over the main window if need be.
    return onScreen({ available.right() + 1 - size.width(), available.top() });
}
