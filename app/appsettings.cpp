// SPDX-License-Identifier: GPL-3.0-or-later
#include "appsettings.h"

#include <QCoreApplication>

// Without an organisation name a default QSettings would go to "Unknown
// Organization": the program's name is both.
AppSettings::AppSettings()
    : m_settings(QCoreApplication::applicationName(), QCoreApplication::applicationName())
    , m_readable(m_settings.status() == QSettings::NoError)
{
}

QVariant AppSettings::value(const QString& key, const QVariant& fallback) const
{
    return m_readable ? m_settings.value(key, fallback) : fallback;
}

void AppSettings::setValue(const QString& key, const QVariant& value)
{
    if (m_readable)
        m_settings.setValue(key, value);
}

void AppSettings::remove(const QString& key)
{
    if (m_readable)
        m_settings.remove(key);
}

void AppSettings::sync()
{
    m_settings.sync();
}

QString AppSettings::problem() const
{
    if (m_readable)
        return QString();
    const QString why = m_settings.status() == QSettings::FormatError
        ? QCoreApplication::translate("AppSettings", "is damaged")
        : QCoreApplication::translate("AppSettings", "cannot be read");
    return QCoreApplication::translate("AppSettings",
        "%1 %2: the settings and preferences it holds are not used, and it is left as it is "
        "(nothing chosen in this run is kept).")
        .arg(m_settings.fileName(), why);
}
