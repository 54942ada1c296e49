// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TESTACCESS_H
#define TESTACCESS_H

#include "app/mainwindow.h"
#include "app/playhead.h"
#include "app/previewredraw.h"
#include "audio/sessionstream.h"

#include <QStringList>

// Lets the tests reach the window's private members.
class MainWindowTestAccess {
public:
    static int baseNote(const MainWindow& w) { return w.baseNote; }
    static RtAudio& dac(MainWindow& w) { return w.dac; }
    static void plot(MainWindow& w) { w.plotEnvelope(); }
    static void stuff(MainWindow& w) { w.stuffEnvelopeVector(); }
    static Playhead& playhead(MainWindow& w) { return *w.playhead; }
    static SessionStream& stream(MainWindow& w) { return *w.stream; }
    static const NoteLifecycle& notes(const MainWindow& w) { return w.notes; }
    // A slider's redraw that waits for the end of the frame, drawn now.
    static void settlePreview(MainWindow& w) { w.previewRedraw->flush(); }
};

// The phases a stream's note goes through, by name, in order.
class PhaseLog {
public:
    explicit PhaseLog(SessionStream& stream)
    {
        m_connection = QObject::connect(&stream, &SessionStream::phaseChanged,
            [this](NotePhase::State phase) { seen << NotePhase::name(phase); });
    }
    ~PhaseLog() { QObject::disconnect(m_connection); }
    PhaseLog(const PhaseLog&) = delete;
    PhaseLog& operator=(const PhaseLog&) = delete;

    QStringList seen;

private:
    QMetaObject::Connection m_connection;
};

#endif // TESTACCESS_H
