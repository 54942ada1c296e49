// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef APPSETTINGS_H
#define APPSETTINGS_H

#include <QSettings>
#include <QString>
#include <QVariant>

// The program's settings file, ~/.config/adsr-synth/adsr-synth.conf (under
// XDG_CONFIG_HOME when set): the output chosen, "Start with the last
// settings", and the preferences (see Preferences). Every part of the program
// that keeps something there opens it through this class.
//
// A file that cannot be read, or that is damaged, is left as it is: while it
// is so, every value reads as its fallback and nothing is written (QSettings
// itself would write back what it could make of it). problem() says why.
// QSettings writes the file whole, through a temporary file it renames.
class AppSettings {
public:
    AppSettings();

    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // Ignored while problem() is not empty.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void sync();
    QSettings::Status status() const { return m_settings.status(); }
    QString fileName() const { return m_settings.fileName(); }

    // Empty when the file was read (or is not there yet); else a sentence
    // that names it and says what is wrong.
    QString problem() const;

private:
    QSettings m_settings;
    QSettings::Status m_readStatus; // what reading the file gave
};

#endif // APPSETTINGS_H
