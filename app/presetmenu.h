// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PRESETMENU_H
#define PRESETMENU_H

#include "preset.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;

// The Presets menu of the window's menu bar: the built-in presets, Open… and
// Save… of preset files, the user's saved presets, and "Start with the last
// settings", which saves the window's settings when the program quits and
// applies them when the next window is made.
//
// User presets are NAME.preset files in the presets folder of the user's
// data folder (XDG_DATA_HOME/adsr-synth/presets); the last settings are a
// preset file beside that folder.
class PresetMenu : public QObject {
    Q_OBJECT

public:
    // Applies the last settings when they are asked for.
    explicit PresetMenu(QMainWindow* window);

    static QString userFolder();
    static QString lastSettingsFile();

    // What Open… and Save… do once a file is chosen. Failures go to the
    // error reporter and change nothing.
    bool open(const QString& path);
    bool save(const QString& path);

    bool startsWithLastSettings() const;
    void setStartWithLastSettings(bool on);

    // Shows what failed; a message box unless replaced.
    void setErrorReporter(std::function<void(const QString& message)> report);

    QMenu* menu() const { return m_menu; }

public slots:
    void openDialog();
    void saveDialog();

private:
    void listUserPresets();
    void saveLastSettings();
    void reportError(const QString& message);

    QMainWindow* m_window;
    QMenu* m_menu = nullptr;
    QAction* m_lastSeparator = nullptr; // the user's presets come before it
    QAction* m_lastSettings = nullptr;
    QList<QAction*> m_userPresets;
    std::function<void(const QString&)> m_report;
};

#endif // PRESETMENU_H
