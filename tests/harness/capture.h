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

// Collects what this process writes to one of its descriptors while it
// lives: stdio's and iostreams' output to it as well as write(2)'s.
class DescriptorCapture {
public:
    explicit DescriptorCapture(int fd)
        : m_fd(fd)
        , m_file(std::tmpfile())
    {
        std::fflush(nullptr);
        m_saved = dup(m_fd);
        if (m_file)
            dup2(fileno(m_file), m_fd);
    }
    ~DescriptorCapture()
    {
        std::fflush(nullptr);
        dup2(m_saved, m_fd);
        close(m_saved);
        if (m_file)
            std::fclose(m_file);
    }
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;
    std::string text() const
    {
        std::fflush(nullptr);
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
    int m_fd;
    std::FILE* m_file;
    int m_saved;
};

// The standard error descriptor (fprintf(stderr, ...) as well as std::cerr).
class StderrCapture : public DescriptorCapture {
public:
    StderrCapture()
        : DescriptorCapture(STDERR_FILENO)
    {
    }
};

// The standard output descriptor (std::cout as well as write(2)).
class StdoutCapture : public DescriptorCapture {
public:
    StdoutCapture()
        : DescriptorCapture(STDOUT_FILENO)
    {
    }
};

} // namespace harness

#endif // CAPTURE_H
