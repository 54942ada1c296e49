// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef EXACT_H
#define EXACT_H

#include <QString>
#include <QtTest>

// QCOMPARE on doubles is fuzzy; the synthesis is checked to the last bit.
// Seventeen digits name a double exactly and read well in a failure.
#define QCOMPARE_EXACT(actual, expected)                                                           \
    QCOMPARE(QString::number(double(actual), 'g', 17), QString::number(double(expected), 'g', 17))

#endif // EXACT_H
