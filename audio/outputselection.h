// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef OUTPUTSELECTION_H
#define OUTPUTSELECTION_H

#include "audio/outputchoice.h"

#include <QString>
#include <QVector>

#include <vector>

// Which output the user wants: "automatic" (the back-end order as it is), a
// back end ("jack", "pulse", "alsa") or one output as listed
// ("pulse:SINK", "jack:CLIENT", "alsa:CARD", or the device name alone).
// The command line picks one for a run; the Output menu picks one and it is
// remembered for later runs. The session's stream asks at each open which
// choice comes first; an output that is not there leaves the automatic order.
class OutputSelection {
public:
    struct Entry {
        QString key; // what --output and the settings take
        QString label; // what the menu shows
    };

    static const QString kAutomatic;

    // The one selection of the process.
    static OutputSelection& session();

    // "Automatic", then one entry per candidate, in the back-end order.
    static QVector<Entry> entries(const std::vector<OutputChoice>& candidates);
    static QString keyOf(const OutputChoice& choice);
    static QString labelOf(const OutputChoice& choice);
    // Whether `wanted` names this candidate.
    static bool names(const QString& wanted, const OutputChoice& choice);
    // Automatic or a back end: valid whatever is there now.
    static bool isGeneral(const QString& wanted);

    // For this run only (the command line); not remembered.
    void setForThisRun(const QString& wanted);
    // --output VALUE: "list" prints the outputs there are, a value that names
    // none is an error. The exit status to end with, or -1 to go on.
    int takeCommandLine(const QString& value);
    // The menu's choice: from now on, and remembered.
    void choose(const QString& wanted);
    // This run's choice, else the remembered one, else automatic.
    QString wanted() const;

    // The stream's question before it opens: the wanted candidate is moved
    // first ("alsa" with no card: ALSA's "default" PCM, if it opens). When it
    // is not there, the order stays and that is said on standard error, once
    // until it is found again or another is chosen.
    void putFirst(std::vector<OutputChoice>& candidates);

private:
    OutputSelection() = default;

    QString m_forThisRun;
    QString m_saidMissing;
};

#endif // OUTPUTSELECTION_H
