// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/noteexport.h"

#include "app/mainwindow.h"
#include "app/rendercommand.h"
#include "synth/noterender.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSlider>
#include <QStatusBar>

namespace {

// Writes the note that the sliders describe to a WAV file. The menu action runs the chooser, which
// returns nothing on cancel; its choice is joined with the slider values into a job for
// RenderCommand. An empty error string means success and leads to a status message, any other text
// to a warning box. The chooser is a replaceable function, so the rest can run without the
// dialogs.
const char* const kTitle = QT_TRANSLATE_NOOP("NoteExport", "Export the note as WAV");

int sliderValue(const MainWindow* window, const char* name)
{
    // A slider that is missing or renamed reads as 0 without a warning, so the names passed in
    // must match the form.
    const auto* slider = window->findChild<QSlider*>(QLatin1String(name));
    return slider ? slider->value() : 0;
}

} // namespace

NoteExport::NoteExport(MainWindow* window)
    : QObject(window)
    , m_window(window)
{
    QMenuBar* bar = window->menuBar();
    auto* file = bar->findChild<QMenu*>(QStringLiteral("menuFile"));
    if (!file) {
        file = new QMenu(tr("&File"), bar);
        file->setObjectName(QStringLiteral("menuFile"));
        bar->addMenu(file);
    }
    // Above Quit, which stays the menu's last entry.
    m_action = new QAction(tr("Export the note as WAV…"), file);
    m_action->setObjectName(QStringLiteral("actionExportWav"));
    QAction* quit = file->findChild<QAction*>(QStringLiteral("actionQuit"));
    if (quit && file->actions().contains(quit)) {
        file->insertAction(quit, m_action);
        // Goes in after the action, so the order becomes export, separator, Quit.
        file->insertSeparator(quit);
    } else {
        file->addAction(m_action);
    }
    connect(m_action, &QAction::triggered, this, &NoteExport::run);
}

QString NoteExport::exportNote(const Choice& choice) const
{
    RenderCommand::Job job;
    job.file = choice.file;
    job.holdSeconds = choice.holdSeconds;
    job.format = choice.format;
    job.settings.note = choice.note;
    // The time sliders count steps of kTimeStepMs and are turned into milliseconds; sustain and
    // volume are handed on as slider steps.
    job.settings.attackMs = sliderValue(m_window, "verticalSlider_A") * NoteSettings::kTimeStepMs;
    job.settings.decayMs = sliderValue(m_window, "verticalSlider_D") * NoteSettings::kTimeStepMs;
    job.settings.sustainSteps = sliderValue(m_window, "verticalSlider_SL");
    job.settings.releaseMs = sliderValue(m_window, "verticalSlider_R") * NoteSettings::kTimeStepMs;
    job.settings.volumeSteps = sliderValue(m_window, "verticalSlider_volume");
    QString error;
    // The window does not respond until write() returns. Override cursors stack, so this one needs
    // its restore whether the write succeeds or fails.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool written = RenderCommand::write(job, &error);
    QApplication::restoreOverrideCursor();
    return written ? QString() : error;
}

void NoteExport::run()
{
    const std::optional<Choice> choice = m_chooser(m_window, m_window->lowestKeyNote());
    if (!choice)
        return;
    const QString error = exportNote(*choice);
    if (error.isEmpty()) {
        m_window->statusBar()->showMessage(
            tr("Exported %1").arg(QDir::toNativeSeparators(choice->file)), 5000);
        return;
    }
    // Not exec(): the window goes on playing while the box is up.
    auto* box = new QMessageBox(QMessageBox::Warning, tr(kTitle),
        tr("The note could not be written to %1:\n%2")
            .arg(QDir::toNativeSeparators(choice->file), error),
        QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

std::optional<NoteExport::Choice> NoteExport::askWithDialogs(QWidget* parent, int lowestNote)
{
    const QString floatFilter = tr("WAV, 32-bit float (*.wav)");
    const QString pcmFilter = tr("WAV, 16-bit PCM (*.wav)");
    // Passed by address: it preselects float and comes back as the filter the user picked.
    QString filter = floatFilter;
    Choice choice;
    choice.file = QFileDialog::getSaveFileName(parent, tr(kTitle),
        QDir::home().filePath(QStringLiteral("note.wav")),
        floatFilter + QStringLiteral(";;") + pcmFilter, &filter);
    if (choice.file.isEmpty())
        return std::nullopt;
    // A typed "note" becomes "note.wav", but "take.2" already has the suffix "2" and is kept as it
    // is.
    if (QFileInfo(choice.file).suffix().isEmpty())
        choice.file += QStringLiteral(".wav");
    // Compares the translated labels, so pcmFilter must be the very string the dialog was given;
    // anything else gives float.
    choice.format = filter == pcmFilter ? WavFile::Format::Pcm16 : WavFile::Format::Float;
    bool ok = false;
    choice.note = QInputDialog::getInt(parent, tr(kTitle),
        tr("MIDI note (the lowest key plays %1):").arg(lowestNote), lowestNote, 0, 127, 1, &ok);
    // A cancelled dialog still returns a number, so only ok tells a cancel from an answer.
    if (!ok)
        return std::nullopt;
    choice.holdSeconds = QInputDialog::getDouble(parent, tr(kTitle),
        tr("Hold the key for (seconds):"), 1.0, 0.0, NoteRender::kMaxHoldSeconds, 2, &ok);
    if (!ok)
        return std::nullopt;
    return choice;
}
