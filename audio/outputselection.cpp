// SPDX-License-Identifier: GPL-3.0-or-later
#include "outputselection.h"

#include "app/appsettings.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// Turns the user's wish for an output, kept as a string, into an order of the candidates that the
// stream tries. The wish comes from the command line or the menu; wanted() settles which of them
// counts, and putFirst() brings the matching candidate to the front. The same keys serve the
// printed list, the settings and the matching, so keyOf() and names() must agree on their form.
const char kSettingsKey[] = "output/choice";

QString backEndOf(RtAudio::Api api)
{
    switch (api) {
    case RtAudio::UNIX_JACK:
        return QStringLiteral("jack");
    case RtAudio::LINUX_PULSE:
        return QStringLiteral("pulse");
    case RtAudio::LINUX_ALSA:
        return QStringLiteral("alsa");
    default:
        return QString();
    }
}

} // namespace

const QString OutputSelection::kAutomatic = QStringLiteral("automatic");

OutputSelection& OutputSelection::session()
{
    static OutputSelection selection;
    return selection;
}

QString OutputSelection::keyOf(const OutputChoice& choice)
{
    // The rate is left out of the key: JACK with or without resampling gives the same
    // "jack:CLIENT", so a remembered choice still matches when the server runs at another rate.
    return backEndOf(choice.api) + QLatin1Char(':') + QString::fromStdString(choice.device);
}

QString OutputSelection::labelOf(const OutputChoice& choice)
{
    const QString device = QString::fromStdString(choice.device);
    switch (choice.api) {
    case RtAudio::UNIX_JACK:
        if (choice.resample)
            return QCoreApplication::translate("OutputSelection", "JACK at %1 Hz: %2 (resampled)")
                .arg(choice.deviceRate)
                .arg(device);
        return QCoreApplication::translate("OutputSelection", "JACK: %1").arg(device);
    case RtAudio::LINUX_PULSE:
        return QCoreApplication::translate("OutputSelection", "PulseAudio: %1 (%2)")
            .arg(QString::fromStdString(choice.description), device);
    case RtAudio::LINUX_ALSA:
        return QCoreApplication::translate("OutputSelection", "ALSA: %1").arg(device);
    default:
        return device;
    }
}

QVector<OutputSelection::Entry> OutputSelection::entries(
    const std::vector<OutputChoice>& candidates)
{
    QVector<Entry> list { { kAutomatic,
        QCoreApplication::translate("OutputSelection", "Automatic") } };
    for (const OutputChoice& c : candidates)
        list.append({ keyOf(c), labelOf(c) });
    return list;
}

bool OutputSelection::isGeneral(const QString& wanted)
{
    return wanted == kAutomatic || wanted == QLatin1String("jack")
        || wanted == QLatin1String("pulse") || wanted == QLatin1String("alsa");
}

bool OutputSelection::names(const QString& wanted, const OutputChoice& choice)
{
    // A candidate without a device name must not match an empty wish by that name, hence the test
    // for an empty device.
    return wanted == backEndOf(choice.api) || wanted == keyOf(choice)
        || (!choice.device.empty() && wanted == QString::fromStdString(choice.device));
}

void OutputSelection::setForThisRun(const QString& wanted)
{
    m_forThisRun = wanted;
}

int OutputSelection::takeCommandLine(const QString& value)
{
    // A general value is taken without asking any server, which could take seconds.
    if (value != QLatin1String("list") && isGeneral(value)) {
        setForThisRun(value);
        return -1;
    }
    const std::vector<OutputChoice> candidates = outputCandidates();
    if (value == QLatin1String("list")) {
        for (const Entry& e : entries(candidates))
            std::printf("%-24s %s\n", qPrintable(e.key), qPrintable(e.label));
        return 0;
    }
    // A particular output has to be there now: a mistyped name ends the program here with status 2
    // instead of falling back to the automatic order at the open.
    if (std::none_of(candidates.begin(), candidates.end(),
            [&](const OutputChoice& c) { return names(value, c); })) {
        std::fprintf(stderr,
            "adsr-synth: --output %s: no such output (automatic, jack, pulse, alsa, or one "
            "that \"--output list\" prints)\n",
            qPrintable(value));
        return 2;
    }
    setForThisRun(value);
    return -1;
}

void OutputSelection::choose(const QString& wanted)
{
    // wanted() prefers the run's choice, so a value left from the command line would hide the one
    // just made in the menu.
    m_forThisRun.clear();
    m_saidMissing.clear();
    AppSettings().setValue(kSettingsKey, wanted);
}

QString OutputSelection::wanted() const
{
    if (!m_forThisRun.isEmpty())
        return m_forThisRun;
    // Read at each question: a window made anew takes what was chosen since.
    const QString remembered = AppSettings().value(kSettingsKey).toString();
    return remembered.isEmpty() ? kAutomatic : remembered;
}

void OutputSelection::putFirst(std::vector<OutputChoice>& candidates)
{
    const QString want = wanted();
    if (want == kAutomatic)
        return;
    const auto found = std::find_if(candidates.begin(), candidates.end(),
        [&](const OutputChoice& c) { return names(want, c); });
    if (found != candidates.end()) {
        // Only the part up to the match is rotated, so the others keep their order as fallbacks:
        // A, B, C with C wanted becomes C, A, B.
        std::rotate(candidates.begin(), found, found + 1);
        m_saidMissing.clear();
        return;
    }
    // Asked for by name, ALSA plays on its "default" PCM with no card too.
    if (want == QLatin1String("alsa")) {
        if (const std::optional<OutputChoice> alsa = alsaChoice(true)) {
            candidates.insert(candidates.begin(), *alsa);
            m_saidMissing.clear();
            return;
        }
    }
    // The stream asks at each open; the wish last reported is kept so that reopening does not
    // repeat the message.
    if (m_saidMissing == want)
        return;
    m_saidMissing = want;
    std::cerr << "adsr-synth: the output \"" << want.toStdString()
              << "\" is not there; the output is chosen automatically." << std::endl;
}
