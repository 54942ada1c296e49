// SPDX-License-Identifier: GPL-3.0-or-later
#include "presetmenu.h"

#include "appsettings.h"
#include "presetinuse.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Builds the Presets menu and carries out its items, moving settings between the window's widgets
// and preset files. Opening a file goes from Preset::load() to applyTo() and then
// PresetInUse::applied(); saving reads the window with fromWindow() and writes the result. The
// list of saved files is read from disk again at each opening of the menu and after each
// successful save(). The choice to start with the last settings is kept in AppSettings, while
// those settings themselves are a preset file, read in the constructor and written when the
// application is about to quit.
const char kSuffix[] = "preset";
const char kStartWithLast[] = "presets/startWithLastSettings";

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void warn(const QString& message)
{
    std::fprintf(stderr, "adsr-synth: %s\n", qPrintable(message));
}

} // namespace

PresetMenu::PresetMenu(QMainWindow* window)
    : QObject(window)
    , m_window(window)
{
    QMenuBar* bar = window->menuBar();
    // A menu of this name already in the bar is filled instead of a second one being added.
    m_menu = bar->findChild<QMenu*>(QStringLiteral("menuPresets"));
    if (!m_menu) {
        m_menu = new QMenu(tr("&Presets"), bar);
        m_menu->setObjectName(QStringLiteral("menuPresets"));
        bar->addMenu(m_menu);
    }
    for (const Preset::Named& builtIn : Preset::builtIns()) {
        const Preset preset = builtIn.preset;
        const QString name = builtIn.name;
        connect(m_menu->addAction(builtIn.name), &QAction::triggered, this, [this, preset, name] {
            // The order matters: applied() takes its snapshot from the window, so the widgets must
            // hold the preset's values first.
            preset.applyTo(m_window);
            PresetInUse::applied(m_window, name);
        });
    }
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("&Open…")), &QAction::triggered, this, &PresetMenu::openDialog);
    connect(m_menu->addAction(tr("&Save…")), &QAction::triggered, this, &PresetMenu::saveDialog);
    m_menu->addSeparator();
    // User presets are inserted before this second separator, which puts them between the two.
    // With no user presets the two stand together, and QMenu by default shows neighbouring
    // separators as one.
    m_lastSeparator = m_menu->addSeparator();
    m_lastSettings = m_menu->addAction(tr("Start with the last settings"));
    m_lastSettings->setCheckable(true);
    // Set before toggled is connected, so that showing the stored choice does not write it again.
    m_lastSettings->setChecked(startsWithLastSettings());
    connect(m_lastSettings, &QAction::toggled, this, &PresetMenu::setStartWithLastSettings);
    connect(m_menu, &QMenu::aboutToShow, this, &PresetMenu::listUserPresets);
    listUserPresets();

    // Applied without telling PresetInUse, so the window starts with these values but under no
    // preset's name. A failure is printed and not passed to reportError(): no reporter can be set
    // while the constructor runs, so that would open a message box during start-up.
    if (startsWithLastSettings() && QFileInfo::exists(lastSettingsFile())) {
        QString error;
        if (const std::optional<Preset> last = Preset::load(lastSettingsFile(), &error))
            last->applyTo(m_window);
        else
            warn(error);
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &PresetMenu::saveLastSettings);
}

QString PresetMenu::userFolder()
{
    return dataFolder() + QStringLiteral("/presets");
}

QString PresetMenu::lastSettingsFile()
{
    return dataFolder() + QStringLiteral("/last-settings.") + QLatin1String(kSuffix);
}

bool PresetMenu::open(const QString& path)
{
    QString error;
    const std::optional<Preset> preset = Preset::load(path, &error);
    if (!preset) {
        reportError(error);
        return false;
    }
    preset->applyTo(m_window);
    // Only the last suffix is dropped: "soft.pad.preset" is shown as "soft.pad".
    PresetInUse::applied(m_window, QFileInfo(path).completeBaseName());
    return true;
}

bool PresetMenu::save(const QString& path)
{
    QString error;
    // The window's preset name is left alone: saving adds a file to the menu but does not make it
    // the preset in use.
    if (!Preset::fromWindow(m_window).save(path, &error)) {
        reportError(error);
        return false;
    }
    listUserPresets();
    return true;
}

bool PresetMenu::startsWithLastSettings() const
{
    return AppSettings().value(QLatin1String(kStartWithLast), false).toBool();
}

void PresetMenu::setStartWithLastSettings(bool on)
{
    AppSettings settings;
    const bool before = settings.value(QLatin1String(kStartWithLast), false).toBool();
    settings.setValue(QLatin1String(kStartWithLast), on);
    // Writes at once, so that status() below tells whether the choice reached the file; setValue()
    // alone may leave the writing for later.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // Back to what the file holds, here too, and the item shows it.
        settings.setValue(QLatin1String(kStartWithLast), before);
        on = before;
        reportError(tr("%1: cannot be written, so the choice to start with the last settings "
                       "is not kept")
                        .arg(settings.fileName()));
    }
    // They differ when this was called from code and not by the item, or when a failed write
    // turned the choice back. The blocker keeps setChecked() from emitting toggled, which would
    // call this method again.
    if (m_lastSettings->isChecked() != on) {
        const QSignalBlocker quiet(m_lastSettings);
        m_lastSettings->setChecked(on);
    }
}

void PresetMenu::setErrorReporter(std::function<void(const QString&)> report)
{
    m_report = std::move(report);
}

void PresetMenu::openDialog()
{
    QFileDialog dialog(m_window, tr("Open Preset"), userFolder());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        { tr("Presets (*.%1)").arg(QLatin1String(kSuffix)), tr("All files (*)") });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        open(dialog.selectedFiles().first());
}

void PresetMenu::saveDialog()
{
    // Made beforehand so that the dialog can start in it, even when nothing has been saved yet.
    QDir().mkpath(userFolder());
    QFileDialog dialog(m_window, tr("Save Preset"), userFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets one, "Pad" becoming "Pad.preset"; listUserPresets() finds
    // files by that suffix.
    dialog.setDefaultSuffix(QLatin1String(kSuffix));
    dialog.setNameFilter(tr("Presets (*.%1)").arg(QLatin1String(kSuffix)));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        save(dialog.selectedFiles().first());
}

void PresetMenu::listUserPresets()
{
    // Deleting a QAction also takes it out of the menu, so the list can be built afresh without
    // duplicates.
    qDeleteAll(m_userPresets);
    m_userPresets.clear();
    const QFileInfoList files
        = QDir(userFolder())
              .entryInfoList({ QStringLiteral("*.") + QLatin1String(kSuffix) },
                  QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        QString name = file.completeBaseName();
        // A single '&' in an action's text marks a shortcut key, so "Drum & Bass" goes in as "Drum
        // && Bass". The path is taken from the file itself and is not affected.
        auto* action = new QAction(name.replace(QLatin1Char('&'), QStringLiteral("&&")), m_menu);
        const QString path = file.filePath();
        connect(action, &QAction::triggered, this, [this, path] { open(path); });
        m_menu->insertAction(m_lastSeparator, action);
        m_userPresets << action;
    }
}

void PresetMenu::saveLastSettings()
{
    if (!startsWithLastSettings())
        return;
    QString error;
    // The first save may come before the data folder exists.
    QDir().mkpath(dataFolder());
    if (!Preset::fromWindow(m_window).save(lastSettingsFile(), &error))
        reportError(error);
}

void PresetMenu::reportError(const QString& message)
{
    if (m_report)
        m_report(message);
    else
        QMessageBox::warning(m_window, tr("Presets"), message);
}
