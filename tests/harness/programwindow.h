// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROGRAMWINDOW_H
#define PROGRAMWINDOW_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>

typedef struct _XDisplay Display;

namespace harness {

// The built program on a display, driven as a user would: its window found
// the moment it is mapped, keys pressed with XTest (real X input, through
// the server, into the window that has the focus).
class ProgramWindow {
public:
    using Clock = std::chrono::steady_clock;

    ProgramWindow(const QProcessEnvironment& env, const QString& display);
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    // Starts the program and waits until its main window is mapped, looking
    // every few milliseconds; the window then has the keyboard focus.
    bool start(int timeoutMs = 20000);
    Clock::time_point mappedAt() const { return m_mapped; }
    unsigned long window() const { return m_window; }

    // Presses or releases the key that types `keysym` (XK_a, say) and
    // returns when the X server has it.
    Clock::time_point key(unsigned long keysym, bool press);

    // Where the playhead's marker is drawn now, read from the screen, in
    // seconds on the plot's time axis; a negative number when none is drawn.
    // The axis is found as the plot's longest black line (its base line),
    // the marker as the column with most pixels of the marker's red.
    double markerSeconds() const;

    // Asks the program to end (Ctrl+Q's slot through the window's close) and
    // waits for it; what it printed stays readable.
    void quit();
    QByteArray errors();
    // Once it has ended: the status it ended with, or -1 when it crashed or
    // had to be killed.
    int exitCode() const;

private:
    QProcess m_program;
    QString m_display;
    Display* m_x = nullptr;
    unsigned long m_window = 0;
    Clock::time_point m_mapped {};
    QByteArray m_err;
    bool m_killed = false;
};

} // namespace harness

#endif // PROGRAMWINDOW_H
