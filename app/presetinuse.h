// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PRESETINUSE_H
#define PRESETINUSE_H

#include "preset.h"

#include <QObject>
#include <QString>

class QMainWindow;
class StatusLine;

// The window says which preset it plays: the title bar and task bar read
// the program's name ("ADSR Synth"), or the preset's before it once one is
// applied ("Pad — ADSR Synth"), and the status line begins with it. Once a
// setting differs from the preset's the title marks it changed
// ("Pad* — ADSR Synth"), as an edited document's is, until the settings
// are the preset's again or another preset is applied.
class PresetInUse : public QObject {
    Q_OBJECT

public:
    explicit PresetInUse(QMainWindow* window);

    // Whoever applies a named preset to the window (the Presets menu, the
    // command line) says so here, after applying it.
    static void applied(QWidget* window, const QString& name);

    QString name() const { return m_name; }

private:
    void show();
    void settingsChanged();

    QMainWindow* m_window;
    QString m_name;
    Preset m_preset;
};

#endif // PRESETINUSE_H
