// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef KEYSHELP_H
#define KEYSHELP_H

#include <QDialog>

class QKeySequence;

// A small window, beside the main one, that lists what the computer
// keyboard plays and the shortcuts.
class KeysHelp : public QDialog {
    Q_OBJECT

public:
    KeysHelp(const QKeySequence& quit, QWidget* parent);
};

#endif // KEYSHELP_H
