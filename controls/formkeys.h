// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FORMKEYS_H
#define FORMKEYS_H

#include "synth/constants.h"

#include <QToolButton>
#include <QVector>
#include <QWidget>

// The form's 13 keys, low C to high C: index i plays the start note plus i.
inline QVector<QToolButton*> formKeys(const QWidget* window)
{
    static const char* const names[] = { "toolButton_loC", "toolButton_Db", "toolButton_D",
        "toolButton_Eb", "toolButton_E", "toolButton_F", "toolButton_Gb", "toolButton_G",
        "toolButton_Ab", "toolButton_A", "toolButton_Bb", "toolButton_B", "toolButton_hiC" };
    QVector<QToolButton*> keys;
    for (const char* name : names)
        keys.push_back(window->findChild<QToolButton*>(QString::fromLatin1(name)));
    return keys;
}

#endif // FORMKEYS_H
