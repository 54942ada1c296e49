// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TARGETFILE_H
#define TARGETFILE_H

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

// A file the program writes, a preset or a WAV file.
//
// A regular file, a name not taken yet, or a symbolic link to either is
// written whole or not at all: the bytes go to a temporary file beside it
// (beside the link's target, which is replaced while the link stays), which
// takes its place at commit() with the old file's permissions. Until then,
// and after any failure, a file already there is left as it was.
//
// Anything else is no file to replace and is written directly, as a shell's
// redirection would: a device (/dev/null, /dev/full), a FIFO, and "-" for
// standard output. Its errors are its own ("No space left on device"). A FIFO
// that nothing reads from is refused at open() rather than waited for.
class TargetFile {
public:
    // The name that stands for standard output.
    static const char kStandardOutput[];

    explicit TargetFile(const QString& path);
    // Without commit(): nothing is replaced and no temporary file is left.
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    bool open();
    // Whether the target is replaced at commit(), through a temporary file
    // that can be sought in (device()); a direct target is written once, in
    // order.
    bool isReplaced() const { return !m_direct; }
    // The temporary file while it is open, for reading its position and
    // seeking; the bytes go through write().
    QIODevice& device() { return m_save; }

    // All of the bytes, or false with the reason.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    bool commit();

    // Why the last call failed (the system's words), for a message that
    // names the file.
    QString errorString() const { return m_error; }

    // What the path names when that is not a regular file: "a folder", "a
    // FIFO", "a device", "a socket". Empty for a regular file, a link to
    // one, or nothing there. Such a file is not opened to be read: a FIFO's
    // open would wait for a writer.
    static QString specialKind(const QString& path);

private:
    bool fail(const QString& why);
    bool openDirect();

    QString m_path;
    bool m_direct = false;
    QSaveFile m_save;
    QFile m_out; // a direct target
    QString m_error;
};

#endif // TARGETFILE_H
