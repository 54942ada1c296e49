// SPDX-License-Identifier: GPL-3.0-or-later
#include "testaccess.h"

#include "app/preset.h"
#include "app/presetmenu.h"
#include "app/voiceoptions.h"
#include "controls/midiinput.h"
#include "controls/polyphony.h"
#include "harness/capture.h"
#include "harness/harness.h"
#include "synth/voicestate.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Root passes every permission check. While one of these lives, the kernel
// checks this thread's file access as nobody's instead (a file system uid
// other than 0 drops the capabilities that override permissions).
class AsNobody {
public:
    // Does nothing unless the effective user is root, so an ordinary user keeps its own rights and
    // checked() is still true. The switch is made once here and lasts until the destructor.
    AsNobody()
    {
        if (geteuid() == 0) {
            // The group too: root's group would match root's files.
            setfsgid(65534);
            setfsuid(65534);
            // Both calls return the previous id whether or not they succeed, so the switch itself
            // gives no error to test. The id -1 is invalid and changes nothing, which turns the
            // second pair of calls into a query of the current ids.
            m_switched = setfsuid(uid_t(-1)) == 65534 && setfsgid(gid_t(-1)) == 65534;
        }
    }
    ~AsNobody()
    {
        // Skipped when no switch was made, so an ordinary user's ids are not touched. Going back
        // to file system uid 0 also gives the thread its overriding capabilities back.
        if (m_switched) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    // Whether permissions now apply to this thread.
    bool checked() const { return geteuid() != 0 || m_switched; }

private:
    bool m_switched = false;
};

// A reader of a FIFO that waits in open() for a writer is let go after three
// seconds (it reads an empty file), so that such a wait fails the test
// instead of hanging it.
class FifoRelease {
public:
    explicit FifoRelease(const QString& path)
        : m_path(QFile::encodeName(path))
        , m_thread([this] {
            for (int i = 0; i < 300 && !m_done; i++)
                usleep(10000);
            if (m_done)
                return;
            // Opens only while a reader waits.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        })
    {
    }
    ~FifoRelease()
    {
        m_done = true;
        m_thread.join();
    }

private:
    QByteArray m_path;
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

// A file of the first version, which had the window's six settings only.
const char kSample[] = "adsr-synth preset 1\n"
                       "attack = 1000\n"
                       "decay = 10\n"
                       "sustain = 0.07\n"
                       "release = 370\n"
                       "volume = 1\n"
                       "start-note = 24\n";
// The same settings as the program writes them now: the voice and MIDI
// settings as the window starts with them.
const char kSampleWritten[] = "adsr-synth preset 2\n"
                              "attack = 1000\n"
                              "decay = 10\n"
                              "sustain = 0.07\n"
                              "release = 370\n"
                              "volume = 1\n"
                              "start-note = 24\n"
                              "voices = 1\n"
                              "velocity = off\n"
                              "mono-memory = off\n"
                              "midi-channel = omni\n"
                              "midi-controls = on\n";

// The reference value for comparisons. The parser's error text is dropped here: if kSample stopped
// parsing, value() would throw on the empty optional instead of reporting a reason.
Preset samplePreset()
{
    QString error;
    return Preset::fromText(kSample, &error).value();
}

// Encodes a real image in memory, so the damaged-file row gets genuine binary content without a
// fixture on disk.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The name must belong to a QLabel in the window: the result of findChild is used without a null
// check.
QString label(const QWidget& window, const char* name)
{
    return window.findChild<QLabel*>(name)->text();
}

// Finds an entry by its exact text, so an ampersand in a name has to be passed doubled, as menus
// store it. It reads the menu's actions at the time of the call and returns null when the menu or
// the entry does not exist.
QAction* menuAction(const MainWindow& window, const QString& text)
{
    auto* menu = window.menuBar()->findChild<QMenu*>("menuPresets");
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class TestPresets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void builtIns_data();
    void builtIns();
    void saveAndOpen();
    void voiceAndMidiSettings();
    void textVariants_data();
    void textVariants();
    void damagedFiles_data();
    void damagedFiles();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void saveToSpecialFiles_data();
    void saveToSpecialFiles();
    void startWithLastSettings();
    void lastSettingsThatAreNoFile();
    void lastSettingsChoiceNotKept();
    void optionsOverSavedSettings_data();
    void optionsOverSavedSettings();
    void presetOption_data();
    void presetOption();

private:
    std::unique_ptr<MainWindow> newWindow();

    // Built together with the test object, so it exists before initTestCase() runs. As the first
    // member it is also destroyed last.
    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    // Holds the data and config folders that init() empties, and is deleted with the test object.
    QTemporaryDir home;
    // Collects what the windows' preset menus report. init() clears it, so the tests can compare
    // exact counts.
    QStringList reported;
};

void TestPresets::initTestCase()
{
    QVERIFY(home.isValid());
    // Traversable for nobody (AsNobody), like a home folder.
    QFile::setPermissions(home.path(),
        QFile::permissions(home.path()) | QFile::ExeGroup | QFile::ExeOther | QFile::ReadOther);
    // Set in the environment, so the program that presetOption() starts inherits it. The settings
    // path in the next statement holds for this process alone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath("config"));
}

// Every test starts from no saved presets and the setting off.
void TestPresets::init()
{
    // Removing a folder that does not exist counts as success, so the first test needs no special
    // case.
    QDir(home.filePath("data")).removeRecursively();
    QDir(home.filePath("config")).removeRecursively();
    reported.clear();
}

std::unique_ptr<MainWindow> TestPresets::newWindow()
{
    // The form takes its sustain from the voice, which outlives a window: a
    // new one in the same process would start at the last one's.
    st(lvlS, Preset().sustain);
    auto window = std::make_unique<MainWindow>();
    // The reporter is attached after the constructor has run, so a message raised during
    // construction does not reach the list. The lambda captures this, so the window must not
    // outlive the test object.
    if (auto* menu = window->findChild<PresetMenu*>())
        menu->setErrorReporter([this](const QString& message) { reported << message; });
    return window;
}

void TestPresets::builtIns_data()
{
    // The column types must match both the QFETCH types and the values streamed into the rows.
    // That is why whole numbers in the double columns are written as 0.0 and 1.0.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attack");
    QTest::addColumn<int>("decay");
    QTest::addColumn<double>("sustain");
    QTest::addColumn<int>("release");
    QTest::addColumn<double>("volume");
    QTest::addColumn<int>("startNote");
    QTest::newRow("start") << "Start settings" << 500 << 500 << 0.25 << 500 << 0.5 << 60;
    QTest::newRow("pluck") << "Pluck" << 10 << 400 << 0.0 << 200 << 0.6 << 60;
    QTest::newRow("pad") << "Pad" << 800 << 1000 << 0.6 << 1000 << 0.4 << 48;
    QTest::newRow("organ") << "Organ" << 10 << 10 << 1.0 << 50 << 0.35 << 48;
    QTest::newRow("swell") << "Swell" << 1000 << 10 << 1.0 << 300 << 0.4 << 60;
}

// The menu entry sets the window as moving its sliders would: read-outs,
// the sound's levels and the keys' start note follow.
void TestPresets::builtIns()
{
    QFETCH(QString, name);
    QFETCH(int, attack);
    QFETCH(int, decay);
    QFETCH(double, sustain);
    QFETCH(int, release);
    QFETCH(double, volume);
    QFETCH(int, startNote);
    auto window = newWindow();
    // A fresh window holds the start settings.
    QCOMPARE(Preset::fromWindow(window.get()), Preset());
    // From elsewhere, so that the start settings change something too.
    QAction* other = menuAction(*window, name == "Swell" ? "Pad" : "Swell");
    QAction* action = menuAction(*window, name);
    QVERIFY(other && action);
    other->trigger();
    action->trigger();

    QCOMPARE(label(*window, "label_Aval"), QString::number(attack));
    QCOMPARE(label(*window, "label_Dval"), QString::number(decay));
    // QString::number() drops trailing zeros, so a sustain of 1.0 is expected as "1" and 0.25 as
    // "0.25".
    QCOMPARE(label(*window, "label_SLval"), QString::number(sustain));
    QCOMPARE(label(*window, "label_Rval"), QString::number(release));
    QCOMPARE(label(*window, "label_volume"), QString::number(volume));
    // The values below are read apart from the labels, because a read-out could be right while the
    // sound still used the old setting.
    QCOMPARE(msA, attack);
    QCOMPARE(msD, decay);
    QCOMPARE(msR, release);
    QCOMPARE(ld(lvlS), sustain);
    QCOMPARE(ld(sliderVolume), volume);
    QCOMPARE(MainWindowTestAccess::baseNote(*window), startNote);
}

// Every field through a file and back, with the file in the user's folder
// listed in the menu.
void TestPresets::saveAndOpen()
{
    auto window = newWindow();
    auto* menu = window->findChild<PresetMenu*>();
    QVERIFY(menu);
    // Slider positions are steps, not values: 100 gives an attack of 1000, 1 a decay of 10, 7 a
    // sustain of 0.07, 37 a release of 370 and 100 a volume of 1. The first entry of the combo box
    // is start note 24. Together they make the settings in kSample.
    window->findChild<QSlider*>("verticalSlider_A")->setValue(100);
    window->findChild<QSlider*>("verticalSlider_D")->setValue(1);
    window->findChild<QSlider*>("verticalSlider_SL")->setValue(7);
    window->findChild<QSlider*>("verticalSlider_R")->setValue(37);
    window->findChild<QSlider*>("verticalSlider_volume")->setValue(100);
    window->findChild<QComboBox*>("comboBox")->setCurrentIndex(0);

    // The save below needs the folder to exist. mkpath() creates missing parents too and succeeds
    // if the folder is already there.
    QVERIFY(QDir().mkpath(PresetMenu::userFolder()));
    // The ampersand is deliberate: in a menu text a single one marks a shortcut letter, so the
    // entry must show it doubled to display the name correctly.
    const QString path = PresetMenu::userFolder() + "/Bright & low.preset";
    QVERIFY(menu->save(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The comparison is byte for byte, so it also fixes the order of the keys, the number format
    // and the version in the header.
    QCOMPARE(file.readAll(), QByteArray(kSampleWritten));

    // Moves the window away from the saved values, so that open() has something to restore.
    menuAction(*window, "Start settings")->trigger();
    QCOMPARE(Preset::fromWindow(window.get()), Preset());
    QVERIFY(menu->open(path));
    QCOMPARE(label(*window, "label_Aval"), QString("1000"));
    QCOMPARE(label(*window, "label_Dval"), QString("10"));
    QCOMPARE(label(*window, "label_SLval"), QString("0.07"));
    QCOMPARE(label(*window, "label_Rval"), QString("370"));
    QCOMPARE(label(*window, "label_volume"), QString("1"));
    QCOMPARE(ld(lvlS), 0.07);
    QCOMPARE(MainWindowTestAccess::baseNote(*window), 24);

    menuAction(*window, "Start settings")->trigger();
    // The file was written after the window was built, so finding it here shows that the list
    // follows the folder. The entry has lost the .preset suffix and has its ampersand doubled.
    QAction* listed = menuAction(*window, "Bright && low");
    QVERIFY(listed);
    listed->trigger();
    QCOMPARE(Preset::fromWindow(window.get()), samplePreset());
    QVERIFY(reported.isEmpty());
}

// The voices and the MIDI settings go into the file and come back from it;
// a file of the first version gives them as the window starts with them.
void TestPresets::voiceAndMidiSettings()
{
    auto window = newWindow();
    auto* polyphony = window->findChild<Polyphony*>();
    auto* midi = window->findChild<MidiInput*>();
    QVERIFY(polyphony && midi);
    polyphony->setVoices(6);
    polyphony->setVelocity(true);
    polyphony->setMemory(true);
    midi->setChannel(10);
    midi->setControls(false);
    const QString path = home.filePath("voices.preset");
    QVERIFY(window->findChild<PresetMenu*>()->save(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char* line : { "voices = 6\n", "velocity = on\n", "mono-memory = on\n",
             "midi-channel = 10\n", "midi-controls = off\n" })
        QVERIFY2(text.contains(line), text.constData());

    menuAction(*window, "Start settings")->trigger();
    QCOMPARE(polyphony->voices(), 1);
    QVERIFY(!polyphony->velocity() && !polyphony->memory());
    QCOMPARE(midi->channel(), 0);
    QVERIFY(midi->controls());
    QVERIFY(window->findChild<PresetMenu*>()->open(path));
    QCOMPARE(polyphony->voices(), 6);
    QVERIFY(polyphony->velocity() && polyphony->memory());
    QCOMPARE(midi->channel(), 10);
    QVERIFY(!midi->controls());

    QString error;
    const std::optional<Preset> old = Preset::fromText(kSample, &error);
    QVERIFY2(old, qPrintable(error));
    QCOMPARE(old->voices, 1);
    QCOMPARE(old->midiChannel, 0);
    QVERIFY(!old->velocity && !old->monoMemory && old->midiControls);
    QVERIFY(reported.isEmpty());
}

void TestPresets::textVariants_data()
{
    QTest::addColumn<QString>("text");
    // Also covers an indented key, an equals sign without spaces and a last line without a
    // newline.
    QTest::newRow("comments, blank lines, any order")
        << "adsr-synth preset 1\n# mine\n\nstart-note = 24\n  volume=1\nrelease = 370\n"
           "sustain = 0.07\ndecay = 10\nattack = 1000";
    QTest::newRow("CRLF") << QString(kSample).replace("\n", "\r\n");
}

void TestPresets::textVariants()
{
    QFETCH(QString, text);
    QString error;
    const std::optional<Preset> preset = Preset::fromText(text, &error);
    QVERIFY2(preset, qPrintable(error));
    QCOMPARE(*preset, samplePreset());
    // Writing does not preserve the input's form: comments, key order and line endings are gone,
    // and a version 1 text comes out as version 2.
    QCOMPARE(preset->toText(), QString(kSampleWritten));
}

void TestPresets::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // written to the file unless a special row
    QTest::addColumn<QString>("special");
    QTest::addColumn<QString>("says");
    const QByteArray sample(kSample);
    auto row = [&](const char* name, const QByteArray& content, const QString& says) {
        QTest::newRow(name) << content << QString() << says;
    };
    row("truncated in a line", sample.left(sample.indexOf("sustain") + 4), "line 4: \"sust\"");
    row("truncated after a line", sample.left(sample.indexOf("release")),
        "line 4: the file ends without release, volume, start-note");
    row("PNG", pngBytes(), "not a text file");
    row("JSON", "{ \"attack\": 500, \"decay\": 500 }\n", "not an adsr-synth preset");
    row("newer version", QByteArray(sample).replace("preset 1", "preset 3"),
        "line 1: format version 3 is newer");
    // Version 1 has no voice or MIDI settings; version 2 has all of them.
    row("a later key in version 1", sample + "voices = 4\n", "line 8: voices: unknown key");
    row("version 2 without its keys", QByteArray(sample).replace("preset 1", "preset 2"),
        "line 7: the file ends without voices, velocity, mono-memory, midi-channel, "
        "midi-controls");
    row("voices out of range", QByteArray(kSampleWritten).replace("voices = 1", "voices = 17"),
        "line 8: voices: 17 is out of range (1 to 16)");
    row("not a switch", QByteArray(kSampleWritten).replace("velocity = off", "velocity = yes"),
        "line 9: velocity: \"yes\" is neither on nor off");
    row("out of range", QByteArray(sample).replace("release = 370", "release = 1010"),
        "line 5: release: 1010 is out of range (10 to 1000 ms)");
    row("level above 1", QByteArray(sample).replace("sustain = 0.07", "sustain = 1.2"),
        "line 4: sustain: 1.2 is out of range (0 to 1)");
    row("time between steps", QByteArray(sample).replace("decay = 10", "decay = 15"),
        "line 3: decay: 15 is not a multiple of 10 ms");
    row("between steps", QByteArray(sample).replace("0.07", "0.075"),
        "line 4: sustain: 0.075 is not a multiple of 0.01");
    row("not a start note", QByteArray(sample).replace("= 24", "= 30"), "line 7: start-note: 30");
    row("unknown key", sample + "chorus = 1\n", "line 8: chorus: unknown key");
    row("key twice", sample + "decay = 20\n", "line 8: decay is given twice");
    row("empty", QByteArray(), "empty");
    row("too large", sample + QByteArray(64 * 1024, '#'), "too large");
    QTest::newRow("folder") << QByteArray() << "folder"
                            << "cannot be read";
    QTest::newRow("missing") << QByteArray() << "missing"
                             << "cannot be read";
    QTest::newRow("no permission") << sample << "no permission"
                                   << "cannot be read";
    // Refused unopened: a FIFO's open would wait for a writer, and a device
    // such as /dev/zero never ends.
    QTest::newRow("FIFO") << QByteArray() << "FIFO"
                          << "cannot be read (a FIFO, not a regular file)";
    QTest::newRow("link to a device") << QByteArray() << "device"
                                      << "cannot be read (a device, not a regular file)";
}

// Each gets one message that names the file and says what is wrong, and the
// window stays as it was.
void TestPresets::damagedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, special);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    const QString path = dir.filePath("damaged.preset");
    if (special == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (special == "FIFO") {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else if (special == "device") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (special != "missing") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        if (special == "no permission")
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
    }

    auto window = newWindow();
    menuAction(*window, "Pad")->trigger();
    const Preset before = Preset::fromWindow(window.get());
    const QString labels = label(*window, "label_Aval") + label(*window, "label_SLval");
    bool opened = true;
    {
        // Made before the change of user, which the thread would inherit.
        FifoRelease release(path);
        AsNobody nobody;
        if (!nobody.checked() && special == "no permission")
            QSKIP("cannot take away root's permissions here");
        opened = window->findChild<PresetMenu*>()->open(path);
    }
    QVERIFY(!opened);
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported[0].startsWith(path + ": "), qPrintable(reported[0]));
    QVERIFY2(reported[0].contains(says), qPrintable(reported[0]));
    QCOMPARE(Preset::fromWindow(window.get()), before);
    QCOMPARE(label(*window, "label_Aval") + label(*window, "label_SLval"), labels);
}

void TestPresets::failedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("atQuit"); // the last settings, else Save…
    QTest::addColumn<QString>("says");
    QTest::newRow("folder not writable") << "folder" << false << "cannot be written";
    // The write fails where the file would pass 100 bytes.
    QTest::newRow("disk full") << "full" << false << "cannot be written (File too large)";
    QTest::newRow("disk full at Quit") << "full" << true << "cannot be written (File too large)";
}

void TestPresets::saveToSpecialFiles_data()
{
    QTest::addColumn<QString>("target"); // as harness::SpecialTarget makes it
    QTest::addColumn<QString>("says"); // empty: written
    QTest::newRow("link to /dev/null") << "link:/dev/null" << QString();
    QTest::newRow("link to /dev/full") << "link:/dev/full"
                                       << "cannot be written (No space left on device)";
    QTest::newRow("/dev/full") << "/dev/full"
                               << "cannot be written (No space left on device)";
    QTest::newRow("FIFO that is read") << "FIFO, read" << QString();
    QTest::newRow("FIFO that nothing reads") << "FIFO"
                                             << "cannot be written (nothing reads from the FIFO)";
}

// A device or a FIFO is written to, never replaced by a file; its errors
// are its own.
void TestPresets::saveToSpecialFiles()
{
    QFETCH(QString, target);
    QFETCH(QString, says);
    QTemporaryDir dir;
    harness::SpecialTarget special(dir, target, "special.preset");
    QVERIFY(special.isMade());
    const QString path = special.path();
    auto window = newWindow();
    const bool saved = window->findChild<PresetMenu*>()->save(path);
    if (says.isEmpty()) {
        QVERIFY2(saved, qPrintable(reported.value(0)));
        QVERIFY(reported.isEmpty());
    } else {
        QVERIFY(!saved);
        QCOMPARE(reported, QStringList { path + ": " + says });
    }
    if (special.isRead())
        QCOMPARE(special.taken(), Preset().toText().toUtf8());
    QVERIFY(special.isUnchanged());
}

// Quit through the window's Quit button, in an event loop of its own, as
// the program does.
static void quitThroughButton(MainWindow& window)
{
    // The click is queued and runs once exec() has started, because a quit requested before the
    // loop exists would have no effect. The function returns when the loop ends, with the window
    // still alive.
    QTimer::singleShot(0, window.findChild<QPushButton*>("pushButton_quit"), &QPushButton::click);
    QCoreApplication::exec();
}

// The old file stays whole, no temporary file is left beside it, and one
// message names the file and says why.
void TestPresets::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, failure);
    QFETCH(bool, atQuit);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    const QString path = atQuit ? PresetMenu::lastSettingsFile() : dir.filePath("keep.preset");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kSample);
    file.close();

    auto window = newWindow();
    if (atQuit)
        window->findChild<PresetMenu*>()->setStartWithLastSettings(true);
    menuAction(*window, "Organ")->trigger();
    bool saved = true;
    if (failure == "folder") {
        // The file itself may be written: only writing it in place would succeed.
        const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
            | QFile::ReadOther | QFile::WriteOther;
        QVERIFY(file.setPermissions(all));
        QVERIFY(QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        AsNobody nobody;
        if (!nobody.checked())
            QSKIP("cannot take away root's permissions here");
        saved = window->findChild<PresetMenu*>()->save(path);
    } else {
        harness::FileSizeLimit full(100);
        if (atQuit)
            quitThroughButton(*window);
        else
            saved = window->findChild<PresetMenu*>()->save(path);
    }
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!atQuit)
        QVERIFY(!saved);
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported[0].startsWith(path + ": " + says), qPrintable(reported[0]));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(kSample));
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QFileInfo(path).fileName() });
}

void TestPresets::startWithLastSettings()
{
    auto window = newWindow();
    QAction* setting = menuAction(*window, "Start with the last settings");
    QVERIFY(setting && setting->isCheckable());
    QVERIFY(!setting->isChecked());
    // Triggering a checkable action toggles it, so the same call switches the setting on here and
    // off further down.
    setting->trigger();
    menuAction(*window, "Organ")->trigger();
    quitThroughButton(*window);
    // Destroyed first, since assigning the new window directly would build it while the old one
    // still existed.
    window.reset();

    window = newWindow();
    setting = menuAction(*window, "Start with the last settings");
    QVERIFY(setting->isChecked());
    // Index 3 is Organ in the built-in order, which the next check confirms by name.
    QCOMPARE(Preset::fromWindow(window.get()), Preset::builtIns()[3].preset);
    QCOMPARE(Preset::builtIns()[3].name, QString("Organ"));
    QCOMPARE(MainWindowTestAccess::baseNote(*window), 48);
    // Off: the next window starts at the start settings although the last
    // settings are still on disk.
    setting->trigger();
    // Swell differs from both Organ and the start settings, so whichever of the saved states was
    // wrongly loaded would be seen in the last comparison.
    menuAction(*window, "Swell")->trigger();
    quitThroughButton(*window);
    window.reset();
    QVERIFY(QFile::exists(PresetMenu::lastSettingsFile()));

    window = newWindow();
    QVERIFY(!menuAction(*window, "Start with the last settings")->isChecked());
    QCOMPARE(Preset::fromWindow(window.get()), Preset());
    QVERIFY(reported.isEmpty());
}

// A FIFO in the last settings' place: the window comes, at the start
// settings, and standard error names the file.
void TestPresets::lastSettingsThatAreNoFile()
{
    newWindow()->findChild<PresetMenu*>()->setStartWithLastSettings(true);
    QVERIFY(QDir().mkpath(QFileInfo(PresetMenu::lastSettingsFile()).path()));
    QCOMPARE(mkfifo(QFile::encodeName(PresetMenu::lastSettingsFile()).constData(), 0644), 0);
    std::unique_ptr<MainWindow> window;
    harness::StderrCapture errors;
    {
        FifoRelease release(PresetMenu::lastSettingsFile());
        window = newWindow();
    }
    const QString said = QString::fromStdString(errors.text());
    QVERIFY2(said.contains("adsr-synth: " + PresetMenu::lastSettingsFile()
                 + ": cannot be read (a FIFO, not a regular file)\n"),
        qPrintable(said));
    QCOMPARE(Preset::fromWindow(window.get()), Preset());
}

// A configuration folder that may not be written: ticking "Start with the
// last settings" says that the choice is not kept, naming the file, and the
// item goes back off.
void TestPresets::lastSettingsChoiceNotKept()
{
    const QString conf
        = QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName())
              .fileName();
    const QString folder = QFileInfo(conf).path();
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(home.filePath("config"),
        QFile::permissions(home.filePath("config")) | QFile::ExeOther | QFile::ReadOther);
    QVERIFY(QFile::setPermissions(
        folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    auto window = newWindow();
    QAction* setting = menuAction(*window, "Start with the last settings");
    {
        AsNobody nobody;
        if (!nobody.checked())
            QSKIP("cannot take away root's permissions here");
        setting->trigger();
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported[0].startsWith(conf + ": cannot be written"), qPrintable(reported[0]));
    QVERIFY(!setting->isChecked());
    QVERIFY(!window->findChild<PresetMenu*>()->startsWithLastSettings());
}

void TestPresets::optionsOverSavedSettings_data()
{
    QTest::addColumn<bool>("lastSettings"); // else a preset, as --preset applies it
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("holds"); // voices, velocity, mono memory, channel, controllers
    for (const bool last : { true, false }) {
        const char* from = last ? "last settings" : "preset";
        QTest::addRow("%s, no options", from) << last << QStringList() << "6 on on 10 off";
        QTest::addRow("%s, --voices 3 --midi-controls", from)
            << last << QStringList { "--voices", "3", "--midi-controls" } << "3 on on 10 on";
        QTest::addRow("%s, --midi-channel 2", from)
            << last << QStringList { "--midi-channel", "2" } << "6 on on 2 off";
    }
}

// The voice and MIDI options of the command line go over the saved
// settings, those not given leave them; the last settings saved at Quit are
// what the window held.
void TestPresets::optionsOverSavedSettings()
{
    QFETCH(bool, lastSettings);
    QFETCH(QStringList, args);
    QFETCH(QString, holds);
    Preset saved = samplePreset();
    saved.voices = 6;
    saved.velocity = true;
    saved.monoMemory = true;
    saved.midiChannel = 10;
    saved.midiControls = false;
    QString error;
    const QString path = lastSettings ? PresetMenu::lastSettingsFile() : home.filePath("my.preset");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY2(saved.save(path, &error), qPrintable(error));
    if (lastSettings)
        newWindow()->findChild<PresetMenu*>()->setStartWithLastSettings(true);

    // As main() does it.
    auto window = newWindow();
    if (!lastSettings)
        Preset::load(path, &error).value().applyTo(window.get());
    QCommandLineParser parser;
    VoiceOptions options(parser);
    QVERIFY(parser.parse(QStringList { "adsr-synth" } + args));
    QVERIFY2(options.read(parser, &error), qPrintable(error));
    options.applyTo(window.get());

    const auto text = [](const Preset& p) {
        return QStringList { QString::number(p.voices), p.velocity ? "on" : "off",
            p.monoMemory ? "on" : "off", QString::number(p.midiChannel),
            p.midiControls ? "on" : "off" }
            .join(' ');
    };
    const Preset held = Preset::fromWindow(window.get());
    QCOMPARE(text(held), holds);
    QCOMPARE(held.attackMs, saved.attackMs);
    if (lastSettings) {
        quitThroughButton(*window);
        QCOMPARE(text(Preset::load(path, &error).value()), holds);
    }
    QVERIFY(reported.isEmpty());
}

void TestPresets::presetOption_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("fifo"); // a FIFO in the file's place
    QTest::addColumn<QString>("says");
    QTest::newRow("damaged") << QByteArray(kSample).replace("= 1000", "= 0") << false
                             << "line 2: attack: 0 is out of range";
    QTest::newRow("missing") << QByteArray() << false << "cannot be read";
    QTest::newRow("FIFO") << QByteArray() << true << "cannot be read (a FIFO, not a regular file)";
}

// Refused before any window: without a display the GUI would abort instead.
void TestPresets::presetOption()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, fifo);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath("start.preset");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    if (fifo)
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    FifoRelease release(path);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.start(harness::programPath(), { "--preset", path });
    QVERIFY(program.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(err.startsWith("adsr-synth: " + path + ": "), qPrintable(err));
    QVERIFY2(err.contains(says), qPrintable(err));
}

// Supplies main() with an application object, which the widgets need. The class with Q_OBJECT is
// defined in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestPresets)
#include "tst_presets.moc"
