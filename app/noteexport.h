// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NOTEEXPORT_H
#define NOTEEXPORT_H

#include "audio/wavfile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MainWindow;
class QAction;
class QWidget;

// File - Export the note as WAV...: the note the window's sliders and volume
// give, for a hold time the user chooses, written as a WAV file without
// touching a note that sounds. Errors are shown in a message box that names
// the file.
class NoteExport : public QObject {
    Q_OBJECT

public:
    struct Choice {
        QString file;
        int note = 60;
        double holdSeconds = 1.0;
        WavFile::Format format = WavFile::Format::Float;
    };
    // Asks for the file, the note and the hold; nothing: cancelled.
    using Chooser = std::function<std::optional<Choice>(QWidget* parent, int lowestNote)>;

    // Adds the action to the window's File menu (menuFile, made if missing).
    explicit NoteExport(MainWindow* window);

    QAction* action() const { return m_action; }
    // The dialogs by default; a test gives its own choice.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

    // Writes the window's current settings for the choice; the error, empty
    // when the file was written.
    QString exportNote(const Choice& choice) const;

private:
    void run();
    static std::optional<Choice> askWithDialogs(QWidget* parent, int lowestNote);

    MainWindow* m_window;
    QAction* m_action;
    Chooser m_chooser = &NoteExport::askWithDialogs;
};

#endif // NOTEEXPORT_H
