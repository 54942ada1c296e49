// SPDX-License-Identifier: GPL-3.0-or-later
#include "notename.h"

namespace {

// Names a MIDI note by its pitch class, 0 to 11 from C, which picks the letter (a sharp repeats
// the letter below it), and by its octave.
const char kLetters[] = "CCDDEFFGGAAB";

int pitchClass(int midiNote)
{
    // In C++ -1 % 12 is -1; adding 12 before the second % gives 11, a valid index into kLetters.
    return ((midiNote % 12) + 12) % 12;
}

// 60 gives 60 / 12 - 1 = 4, and -1 gives -12 / 12 - 1 = -2; taking off the pitch class first makes
// the division exact.
int octave(int midiNote)
{
    // Rounded down, for the notes below C-1 too.
    return (midiNote - pitchClass(midiNote)) / 12 - 1;
}

} // namespace

bool NoteName::isSharp(int midiNote)
{
    const int pc = pitchClass(midiNote);
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

QString NoteName::keyLabel(int midiNote)
{
    const int pc = pitchClass(midiNote);
    QString label(QChar::fromLatin1(kLetters[pc]));
    if (isSharp(midiNote))
        label += kSharp;
    if (pc == 0)
        label += QString::number(octave(midiNote));
    return label;
}

QString NoteName::full(int midiNote)
{
    QString name(QChar::fromLatin1(kLetters[pitchClass(midiNote)]));
    if (isSharp(midiNote))
        name += kSharp;
    return name + QString::number(octave(midiNote));
}

QString NoteName::spoken(int midiNote)
{
    const QChar letter = QChar::fromLatin1(kLetters[pitchClass(midiNote)]);
    return isSharp(midiNote) ? QStringLiteral("%1 sharp %2").arg(letter).arg(octave(midiNote))
                             : QStringLiteral("%1%2").arg(letter).arg(octave(midiNote));
}
