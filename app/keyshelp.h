// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef KEYSHELP_H
#define KEYSHELP_H

#include <QDialog>

class QKeySequence;

// A small window, beside the main one, that lists what the computer
// keyboard plays and the shortcuts. The letters play while it has the focus
// too, so that it can stay open while one learns them.
class KeysHelp : public QDialog {
    Q_OBJECT

public:
    KeysHelp(const QKeySequence& quit, QWidget* parent);

    // Shows it beside its parent and gives it the focus.
    void showBeside();

    // Where a window whose frame is `size` goes beside the frame `main` on a
    // screen of `available`: right of it, else left, else below or above;
    // where none has room, in the screen's top right corner, over the plot
    // rather than the keys. Always on the screen.
    static QPoint besidePosition(const QRect& main, const QSize& size, const QRect& available);
};

#endif // KEYSHELP_H
