// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CAPTURE_H
#define CAPTURE_H

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace harness {

// Collects what this process writes to a standard stream (std::cout,
// std::cerr) while it lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream)
        : m_stream(stream)
        , m_old(stream.rdbuf(m_text.rdbuf()))
    {
    }
    ~StreamCapture() { m_stream.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostream& m_stream;
    std::ostringstream m_text;
    std::streambuf* m_old;
};

// Collects what this process writes to its standard error descriptor
// (fprintf(stderr, ...) as well as std::cerr) while it lives.
class StderrCapture {
public:
    StderrCapture()
        : m_file(std::tmpfile())
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        if (m_file)
            dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        if (m_file)
            std::fclose(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const
    {
        std::fflush(stderr);
        std::string text;
        char buffer[4096];
        for (off_t at = 0; m_file;) {
            const ssize_t n = pread(fileno(m_file), buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
            at += n;
        }
        return text;
    }

private:
    std::FILE* m_file;
    int m_saved;
};

} // namespace harness

#endif // CAPTURE_H
