// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/targetfile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char TargetFile::kStandardOutput[] = "-";

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TargetFile::TargetFile(const QString& path)
    : m_path(path)
    , m_save(path)
{
}

TargetFile::~TargetFile() = default; // QSaveFile removes an uncommitted temporary file

QString TargetFile::specialKind(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0
        || S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a special file");
}

bool TargetFile::fail(const QString& why)
{
    if (m_error.isEmpty())
        m_error = why;
    if (!m_direct)
        m_save.cancelWriting();
    return false;
}

bool TargetFile::open()
{
    m_error.clear();
    const QString kind = specialKind(m_path);
    // A folder in the file's place is the save file's error, as before.
    m_direct = m_path == QLatin1String(kStandardOutput)
        || (!kind.isEmpty() && kind != QLatin1String("a folder"));
    if (m_direct)
        return openDirect();
    // Unbuffered: each write reaches the system at once, and a failed one
    // is seen there with its reason (a buffered one would fail only inside
    // QSaveFile::commit(), which renames the short file over the old one).
    if (!m_save.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_save.errorString());
    // The temporary file is made with the umask's permissions. The old
    // file's mode bits alone: Qt's "user" bits say what this process may do
    // (root may write anything) and would add to them.
    const QFileInfo old(m_path);
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if (old.exists() && !m_save.setPermissions(old.permissions() & modeBits))
        return fail(m_save.errorString());
    return true;
}

bool TargetFile::openDirect()
{
    if (m_path == QLatin1String(kStandardOutput)) {
        if (!m_out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                QFileDevice::DontCloseHandle))
            return fail(m_out.errorString());
        return true;
    }
    // Neither made nor truncated: it is there and stays. Without O_NONBLOCK
    // the open of a FIFO waits until something reads from it; with it, that
    // fails at once.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return fail(
            error == ENXIO ? QStringLiteral("nothing reads from the FIFO") : systemError(error));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(fd);
        return fail(systemError(error));
    }
    if (!m_out.open(
            fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(m_out.errorString());
    }
    return true;
}

bool TargetFile::write(const char* data, qint64 size)
{
    if (!m_error.isEmpty())
        return false;
    QFileDevice& file = m_direct ? static_cast<QFileDevice&>(m_out) : m_save;
    // A write cut short (the disk filled up part way) says nothing; the
    // next one, of the rest, fails with the reason.
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0) {
            const QString why = file.errorString();
            return fail(why.isEmpty() || file.error() == QFileDevice::NoError
                    ? QStringLiteral("the file could not be written")
                    : why);
        }
        done += n;
    }
    return true;
}

bool TargetFile::commit()
{
    if (!m_error.isEmpty())
        return false;
    if (m_direct) {
        m_out.close();
        if (m_out.error() != QFileDevice::NoError)
            return fail(m_out.errorString());
        return true;
    }
    if (!m_save.isOpen())
        return false;
    // QSaveFile::commit() flushes without looking at the result: whatever
    // failed is looked at here, and the old file kept.
    if (!m_save.flush() || m_save.error() != QFileDevice::NoError)
        return fail(m_save.errorString());
    if (!m_save.commit())
        return fail(m_save.errorString());
    return true;
}
