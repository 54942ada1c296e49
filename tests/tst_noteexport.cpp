// SPDX-License-Identifier: GPL-3.0-or-later
// File - Export the note as WAV... in a real window, with the dialogs' choice
// given by the test.
#include "app/mainwindow.h"
#include "app/noteexport.h"
#include "harness/harness.h"
#include "synth/noterender.h"
#include "wavcheck.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSlider>
#include <QtTest>

#include <memory>

// Triggers the export action in one real window that all cases share, with a chooser function
// standing in for the dialogs. The action hands the chooser the window and the lowest note; the
// Choice that comes back sets the file, note, hold and format, and an empty optional is a cancel.
// A written file is read back and compared with NoteRender's samples for the same settings. Each
// case that triggers the action sets its own chooser first, because the choosers refer to locals
// of their case.
Q_DECLARE_METATYPE(NoteSettings)
Q_DECLARE_METATYPE(WavFile::Format)

class TestNoteExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void inTheFileMenu();
    void writesTheWindowsNote_data();
    void writesTheWindowsNote();
    void failureNamesTheFile();
    void cancelWritesNothing();

private:
    NoteExport* exporter() const { return window->findChild<NoteExport*>(); }
    void setSlider(const char* name, int value)
    {
        window->findChild<QSlider*>(name)->setValue(value);
    }

    // Created with the test object, so before initTestCase() makes the window, and destroyed after
    // cleanupTestCase() has closed it.
    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    std::unique_ptr<MainWindow> window;
};

void TestNoteExport::initTestCase()
{
    window = std::make_unique<MainWindow>();
    QVERIFY(exporter());
}

void TestNoteExport::cleanupTestCase()
{
    window.reset();
}

// One File menu, which a second user of it shares.
void TestNoteExport::inTheFileMenu()
{
    QMenuBar* bar = window->menuBar();
    auto* file = bar->findChild<QMenu*>("menuFile");
    QVERIFY(file);
    QCOMPARE(file->title(), QString("&File"));
    QCOMPARE(bar->actions().first()->menu(), file);
    // Export first, Quit last.
    QCOMPARE(file->actions().first(), exporter()->action());
    QCOMPARE(file->actions().last()->objectName(), QString("actionQuit"));
    QCOMPARE(exporter()->action()->text(), QString("Export the note as WAV…"));

    const int entries = file->actions().size();
    // A second exporter on the same window has to find the menu by its name, not add another one,
    // and put its entry ahead of Quit.
    auto* second = new NoteExport(window.get());
    QCOMPARE(bar->findChildren<QMenu*>("menuFile").size(), 1);
    QVERIFY(file->actions().size() > entries);
    QCOMPARE(file->actions().last()->objectName(), QString("actionQuit"));
    // The window is shared, so the extra entry and exporter go again; exporter() should find just
    // the one.
    delete second->action();
    delete second;
}

void TestNoteExport::writesTheWindowsNote_data()
{
    QTest::addColumn<NoteSettings>("settings");
    QTest::addColumn<int>("startNoteIndex");
    QTest::addColumn<bool>("lowestKey"); // else the settings' note
    QTest::addColumn<double>("hold");
    QTest::addColumn<WavFile::Format>("format");
    QTest::newRow("start settings, lowest key, float")
        << NoteSettings() << 3 << true << 0.8 << WavFile::Format::Float;
    NoteSettings other;
    // Differs from the lowest key, 24 at start note index 0, so the row fails if the export
    // ignores the chosen note.
    other.note = 93;
    other.attackMs = 120;
    other.decayMs = 340;
    other.sustainSteps = 70;
    other.releaseMs = 910;
    other.volumeSteps = 100;
    QTest::newRow("other settings, a given note, 16-bit")
        << other << 0 << false << 1.25 << WavFile::Format::Pcm16;
}

// The sliders, the volume and the lowest key (or the chosen note) as they
// stand make the file's note.
void TestNoteExport::writesTheWindowsNote()
{
    QFETCH(NoteSettings, settings);
    QFETCH(int, startNoteIndex);
    QFETCH(bool, lowestKey);
    QFETCH(double, hold);
    QFETCH(WavFile::Format, format);
    // The time sliders count in steps of 10 ms: 120 ms is position 12. Times in the rows must be
    // multiples of 10, or the division drops the rest and the expected samples no longer match.
    setSlider("verticalSlider_A", settings.attackMs / 10);
    setSlider("verticalSlider_D", settings.decayMs / 10);
    setSlider("verticalSlider_SL", settings.sustainSteps);
    setSlider("verticalSlider_R", settings.releaseMs / 10);
    setSlider("verticalSlider_volume", settings.volumeSteps);
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(startNoteIndex);

    QTemporaryDir dir;
    const QString path = dir.filePath("note.wav");
    // No note has this number, so it stays only if the chooser was never called.
    int offered = -1;
    QWidget* parentOfDialogs = nullptr;
    exporter()->setChooser([&](QWidget* parent, int lowestNote) {
        offered = lowestNote;
        parentOfDialogs = parent;
        NoteExport::Choice c;
        c.file = path;
        c.note = lowestKey ? lowestNote : settings.note;
        c.holdSeconds = hold;
        c.format = format;
        return std::optional<NoteExport::Choice>(c);
    });
    exporter()->action()->trigger();
    // Each start note index is an octave: index 3 gives 24 + 36 = 60.
    QCOMPARE(offered, 24 + 12 * startNoteIndex);
    QCOMPARE(parentOfDialogs, window.get());
    // The expected samples need the note that the chooser returned, which in this row came from
    // the window.
    if (lowestKey)
        settings.note = offered;

    WavData wav;
    QVERIFY(readWav(path, wav));
    // The mask drops the container type and leaves the sample encoding.
    QCOMPARE(wav.info.format & SF_FORMAT_SUBMASK,
        int(format == WavFile::Format::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16));
    QString why;
    QVERIFY2(holdsSamples(wav, NoteRender::samples(settings, hold), &why), qPrintable(why));
    QVERIFY(!window->findChild<QMessageBox*>());
}

// A message box, not a modal wait, names the file; nothing is written.
void TestNoteExport::failureNamesTheFile()
{
    QTemporaryDir dir;
    // The directory "missing" is never made, so the file cannot be opened.
    const QString path = dir.filePath("missing/note.wav");
    exporter()->setChooser([&](QWidget*, int lowestNote) {
        NoteExport::Choice c;
        c.file = path;
        c.note = lowestNote;
        return std::optional<NoteExport::Choice>(c);
    });
    exporter()->action()->trigger();
    // Reached only because trigger() returns with the box still open.
    auto* box = window->findChild<QMessageBox*>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().contains(path), qPrintable(box->text()));
    QVERIFY(box->text().contains("No such file or directory"));
    QVERIFY(QDir(dir.path()).isEmpty());
    box->close();
    // The box may go only once events run, hence the retry; cancelWritesNothing() relies on none
    // being left.
    QTRY_VERIFY(!window->findChild<QMessageBox*>());
}

void TestNoteExport::cancelWritesNothing()
{
    bool asked = false;
    exporter()->setChooser([&](QWidget*, int) {
        asked = true;
        return std::optional<NoteExport::Choice>();
    });
    exporter()->action()->trigger();
    // Without this, an action that did nothing at all would pass too.
    QVERIFY(asked);
    QVERIFY(!window->findChild<QMessageBox*>());
}

QTEST_MAIN(TestNoteExport)
#include "tst_noteexport.moc"
