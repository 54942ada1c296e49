// SPDX-License-Identifier: GPL-3.0-or-later
#include "appsettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

namespace {

// QSettings shares what it read of a file between all its objects in the
// process and reads it again only once its size or time has changed; a
// QSettings made after that has no error to tell. So what the one that read
// it found is kept here, for the file as it was then.
struct Verdict {
    QString file;
    qint64 size = -1;
    QDateTime modified;
    QSettings::Status status = QSettings::NoError;

    bool isOf(const QFileInfo& info) const
    {
        return info.filePath() == file && info.size() == size && info.lastModified() == modified;
    }
};

Verdict& lastVerdict()
{
    static Verdict last;
    return last;
}

QSettings::Status statusOf(const QSettings& settings)
{
    Verdict& last = lastVerdict();
    const QFileInfo info(settings.fileName());
    if (!last.isOf(info))
        last = { info.filePath(), info.size(), info.lastModified(), settings.status() };
    return last.status;
}

} // namespace

// Without an organisation name a default QSettings would go to "Unknown
// Organization": the program's name is both.
AppSettings::AppSettings()
    : m_settings(QCoreApplication::applicationName(), QCoreApplication::applicationName())
    , m_readStatus(statusOf(m_settings))
{
}

QVariant AppSettings::value(const QString& key, const QVariant& fallback) const
{
    return m_readStatus == QSettings::NoError ? m_settings.value(key, fallback) : fallback;
}

void AppSettings::setValue(const QString& key, const QVariant& value)
{
    if (m_readStatus == QSettings::NoError)
        m_settings.setValue(key, value);
}

void AppSettings::remove(const QString& key)
{
    if (m_readStatus == QSettings::NoError)
        m_settings.remove(key);
}

void AppSettings::sync()
{
    m_settings.sync();
    // What it wrote is read well.
    if (m_readStatus == QSettings::NoError && m_settings.status() == QSettings::NoError) {
        const QFileInfo info(m_settings.fileName());
        lastVerdict() = { info.filePath(), info.size(), info.lastModified(), QSettings::NoError };
    }
}

QString AppSettings::problem() const
{
    if (m_readStatus == QSettings::NoError)
        return QString();
    const QString why = m_readStatus == QSettings::FormatError
        ? QCoreApplication::translate("AppSettings", "is damaged")
        : QCoreApplication::translate("AppSettings", "cannot be read");
    return QCoreApplication::translate("AppSettings",
        "%1 %2: the settings and preferences it holds are not used, and it is left as it is "
        "(nothing chosen in this run is kept).")
        .arg(m_settings.fileName(), why);
}
