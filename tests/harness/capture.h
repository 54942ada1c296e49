// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CAPTURE_H
#define CAPTURE_H

#include <ostream>
#include <sstream>
#include <string>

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

} // namespace harness

#endif // CAPTURE_H
