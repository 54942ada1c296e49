// SPDX-License-Identifier: GPL-3.0-or-later
// A note rendered offline and written as a WAV file: against the stream's
// renderer, read back through libsndfile, and from the command line.
#include "app/mainwindow.h"
#include "app/rendercommand.h"
#include "exact.h"
#include "harness/harness.h"
#include "synth/noterender.h"
#include "synth/voicestate.h"
#include "wavcheck.h"

#include <QtTest>

#include <cmath>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(NoteSettings)
Q_DECLARE_METATYPE(WavFile::Format)

namespace {

constexpr unsigned kBuffer = 512;

NoteSettings note(int attack, int decay, int sustain, int release, int volume = 50, int midi = 60)
{
    return NoteSettings::of(attack, decay, sustain, release, volume, midi);
}

// The stream's renderer playing the note as the window starts it, in a child
// process: there the renderer's private phase is at 0, as at the first note
// of a session, whatever this process has rendered before. The key comes up
// between the two buffers around the hold. Returns the samples of `buffers`
// buffers and, in *ended, whether the renderer had ended the note by then.
std::vector<double> liveNote(const NoteSettings& n, double hold, long buffers, bool* ended)
{
    const size_t bytes = sizeof(double) * size_t(buffers * kBuffer) + sizeof(int);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return {};
    auto* out = static_cast<double*>(shared);
    auto* over = reinterpret_cast<int*>(out + buffers * kBuffer);
    const pid_t child = fork();
    if (child == 0) {
        const EnvelopeSteps steps = EnvelopeSteps::of(
            n.attackMs, n.decayMs, NoteSettings::levelOf(n.sustainSteps), n.releaseMs);
        st(attackInc, steps.attackInc);
        st(decayInc, steps.decayInc);
        st(releaseInc, steps.releaseInc);
        st(lvlS, steps.level);
        st(sliderVolume, NoteSettings::levelOf(n.volumeSteps));
        st(freq, noteFrequency(n.note));
        st(envAmp, 0.0);
        st(adsrState, 0);
        st(isNoteOver, false);
        st(isKeyUp, false);
        const long holdSamples = std::lround(hold * 44100);
        *over = 0;
        for (long b = 0; b < buffers; b++) {
            if (b * long(kBuffer) >= holdSamples)
                st(isKeyUp, true);
            if (MainWindow::sineADSRCallback(out + b * kBuffer, nullptr, kBuffer, 0, 0, nullptr))
                *over = 1;
        }
        *over = *over || ld(isNoteOver);
        _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    std::vector<double> samples;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        samples.assign(out, out + buffers * kBuffer);
    *ended = *over != 0;
    munmap(shared, bytes);
    return samples;
}

// A file of 1000 bytes at path: what a failed write must leave.
QByteArray oldFile(const QString& path)
{
    const QByteArray old(1000, 'x');
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(old) == old.size() ? old : QByteArray();
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The built program with no display and no sound server; `shell` wraps
// the command, e.g. to set a limit first.
Run runProgram(const QStringList& args, const QString& shell = QString())
{
    QTemporaryDir home;
    QProcessEnvironment env = harness::noSoundEnvironment(home);
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    if (shell.isEmpty())
        p.start(harness::programPath(), args);
    else
        p.start("sh",
            QStringList { "-c", shell + " && exec \"$0\" \"$@\"", harness::programPath() } + args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

class TestRender : public QObject {
    Q_OBJECT

private slots:
    void sameAsTheStream_data();
    void sameAsTheStream();
    void levelsZeroAndOneEnd_data();
    void levelsZeroAndOneEnd();
    void soundingNoteUntouched();
    void fileHoldsTheNote_data();
    void fileHoldsTheNote();
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
    void specialTargets_data();
    void specialTargets();
    void keepsTheFileMode_data();
    void keepsTheFileMode();
    void commandLineErrors_data();
    void commandLineErrors();
    void commandLineOptions();
};

void TestRender::sameAsTheStream_data()
{
    QTest::addColumn<NoteSettings>("settings");
    QTest::addColumn<double>("hold");
    QTest::addColumn<bool>("ends");
    QTest::newRow("a tap, shortest times") << note(10, 10, 50, 10) << 0.0 << true;
    // 1.3 s is 57330 samples, inside a buffer: the release starts at 57344.
    QTest::newRow("held into the sustain") << note(500, 500, 25, 500) << 1.3 << true;
    QTest::newRow("released in the decay") << note(200, 1000, 70, 300) << 0.5 << true;
    QTest::newRow("highest note, long times, full volume")
        << note(1000, 1000, 99, 1000, 100, 127) << 2.5 << true;
    QTest::newRow("lowest note") << note(40, 60, 10, 80, 50, 0) << 0.2 << true;
    QTest::newRow("volume 0") << note(100, 100, 50, 100, 0) << 0.3 << true;
    QTest::newRow("sustain 0") << note(100, 100, 0, 100) << 0.5 << true;
    QTest::newRow("sustain 1") << note(100, 100, 100, 100) << 0.5 << true;
}

// Sample for sample what the stream's renderer makes of the same note, and
// the file ends where the renderer ends the note.
void TestRender::sameAsTheStream()
{
    QFETCH(NoteSettings, settings);
    QFETCH(double, hold);
    QFETCH(bool, ends);
    const std::vector<double> offline = NoteRender::samples(settings, hold);
    QVERIFY(!offline.empty());
    QCOMPARE(offline.size() % kBuffer, size_t(0));
    const long buffers = long(offline.size() / kBuffer);

    bool endedBefore = false, endedAfter = false;
    const std::vector<double> shorter = liveNote(settings, hold, buffers - 1, &endedBefore);
    const std::vector<double> live = liveNote(settings, hold, buffers, &endedAfter);
    QCOMPARE(live.size(), offline.size());
    for (size_t i = 0; i < offline.size(); i++)
        if (live[i] != offline[i])
            QFAIL(qPrintable(QString("sample %1: live %2, offline %3")
                                 .arg(i)
                                 .arg(live[i], 0, 'g', 17)
                                 .arg(offline[i], 0, 'g', 17)));
    QVERIFY(!endedBefore);
    QCOMPARE(endedAfter, ends);
    if (settings.volumeSteps > 0)
        QVERIFY(*std::max_element(offline.begin(), offline.end()) > 0.0);
}

void TestRender::levelsZeroAndOneEnd_data()
{
    QTest::addColumn<int>("sustain");
    QTest::addColumn<double>("hold");
    QTest::addColumn<double>("seconds");
    // A + D is 1 s; a shorter hold lets go of the key there. At sustain 0
    // the note is over where its release begins; at sustain 1 the decay
    // ends at once and the release falls from 1 for its 0.5 s.
    QTest::newRow("sustain 0, tapped") << 0 << 0.0 << 1.0;
    QTest::newRow("sustain 0, held 3 s") << 0 << 3.0 << 3.0;
    QTest::newRow("sustain 1, tapped") << 100 << 0.0 << 1.0;
    QTest::newRow("sustain 1, held 3 s") << 100 << 3.0 << 3.5;
}

// The two levels whose stage has nothing to fall end by themselves, in
// silence, and sustain 1 holds full level while the key is down.
void TestRender::levelsZeroAndOneEnd()
{
    QFETCH(int, sustain);
    QFETCH(double, hold);
    QFETCH(double, seconds);
    const std::vector<double> s = NoteRender::samples(note(500, 500, sustain, 500), hold);
    QVERIFY2(std::fabs(double(s.size()) - seconds * 44100) <= 2 * kBuffer,
        qPrintable(QString::number(s.size())));
    QCOMPARE(s.back(), 0.0);
    if (sustain == 100 && hold > 1.0) {
        double peak = 0;
        for (size_t i = 44100; i < size_t(hold * 44100); i++)
            peak = std::max(peak, std::fabs(s[i]));
        QVERIFY(std::fabs(peak - 0.5) < 1e-3);
    }
}

// A render from the window while a note sounds: the shared voice state, which
// the stream's renderer plays from, is as it was.
void TestRender::soundingNoteUntouched()
{
    st(attackInc, 0.001);
    st(decayInc, 0.002);
    st(releaseInc, 0.003);
    st(lvlS, 0.4);
    st(sliderVolume, 0.7);
    st(freq, 330.0);
    st(envAmp, 0.625);
    st(adsrState, 1);
    st(isNoteOver, false);
    st(isKeyUp, false);
    NoteRender::samples(note(10, 10, 50, 10, 100, 90), 0.1);
    QCOMPARE_EXACT(ld(attackInc), 0.001);
    QCOMPARE_EXACT(ld(decayInc), 0.002);
    QCOMPARE_EXACT(ld(releaseInc), 0.003);
    QCOMPARE_EXACT(ld(lvlS), 0.4);
    QCOMPARE_EXACT(ld(sliderVolume), 0.7);
    QCOMPARE_EXACT(ld(freq), 330.0);
    QCOMPARE_EXACT(ld(envAmp), 0.625);
    QCOMPARE(ld(adsrState), 1);
    QCOMPARE(ld(isNoteOver), false);
    QCOMPARE(ld(isKeyUp), false);
}

void TestRender::fileHoldsTheNote_data()
{
    QTest::addColumn<NoteSettings>("settings");
    QTest::addColumn<double>("hold");
    QTest::addColumn<WavFile::Format>("format");
    const struct {
        const char* name;
        NoteSettings settings;
        double hold;
    } notes[] = {
        { "a tap", note(10, 10, 50, 10), 0.0 },
        { "held note, full volume", note(300, 200, 60, 400, 100, 81), 1.0 },
        { "sustain 0", note(50, 50, 0, 50), 0.2 },
        { "volume 0", note(50, 50, 50, 50, 0), 0.2 },
    };
    for (const auto& n : notes) {
        QTest::addRow("%s, float", n.name) << n.settings << n.hold << WavFile::Format::Float;
        QTest::addRow("%s, 16-bit", n.name) << n.settings << n.hold << WavFile::Format::Pcm16;
    }
}

// Read back, the file is the render: to float precision, or to 16-bit
// quantisation (half a step of 1/32767).
void TestRender::fileHoldsTheNote()
{
    QFETCH(NoteSettings, settings);
    QFETCH(double, hold);
    QFETCH(WavFile::Format, format);
    QTemporaryDir dir;
    RenderCommand::Job job;
    job.file = dir.filePath("note.wav");
    job.settings = settings;
    job.holdSeconds = hold;
    job.format = format;
    QString error;
    QVERIFY2(RenderCommand::write(job, &error), qPrintable(error));
    const std::vector<double> expected = NoteRender::samples(settings, hold);

    WavData wav;
    QVERIFY(readWav(job.file, wav));
    QCOMPARE(wav.info.format & SF_FORMAT_SUBMASK,
        int(format == WavFile::Format::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16));
    QVERIFY2(holdsSamples(wav, expected, &error), qPrintable(error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "note.wav" });
}

void TestRender::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("commandLine");
    QTest::newRow("in the program") << false;
    QTest::newRow("from the command line") << true;
}

// The disk fills up part way through: the file that was there stays as it
// was, and no temporary file is left beside it.
void TestRender::failedWriteKeepsTheOldFile()
{
    QFETCH(bool, commandLine);
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.wav");
    const QByteArray old = oldFile(path);
    QVERIFY(!old.isEmpty());
    if (commandLine) {
        // dash counts the limit in 512-byte blocks: 64 KiB.
        const Run r
            = runProgram({ "--render", path, "--hold", "1" }, "trap '' XFSZ && ulimit -f 128");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "adsr-synth: cannot write " + path.toLocal8Bit() + ": File too large\n");
    } else {
        RenderCommand::Job job;
        job.file = path;
        QString error;
        bool written;
        {
            // Files may grow to 64 KiB, a WAV of a second needs 176 KiB.
            harness::FileSizeLimit limit(64 * 1024);
            written = RenderCommand::write(job, &error);
        }
        QVERIFY(!written);
        QCOMPARE(error, QString("File too large"));
    }
    QCOMPARE(contents(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "kept.wav" });
}

void TestRender::specialTargets_data()
{
    QTest::addColumn<QString>("target"); // as harness::SpecialTarget makes it, or "-"
    QTest::addColumn<QString>("says"); // empty: written
    QTest::newRow("/dev/null") << "/dev/null" << QString();
    QTest::newRow("/dev/full") << "/dev/full"
                               << "No space left on device";
    QTest::newRow("link to /dev/full") << "link:/dev/full"
                                       << "No space left on device";
    QTest::newRow("FIFO that is read") << "FIFO, read" << QString();
    QTest::newRow("FIFO that nothing reads") << "FIFO"
                                             << "nothing reads from the FIFO";
    QTest::newRow("standard output, a pipe") << "-" << QString();
}

// A device or a FIFO is written to, never replaced by a file; "-" is standard
// output. A WAV that goes to a stream holds the note with a header as whole
// as a file's.
void TestRender::specialTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, says);
    QTemporaryDir dir;
    harness::SpecialTarget special(dir, target, "special.wav");
    QVERIFY(special.isMade());
    const QString path = special.path();
    // A short note, within the pipe's 64 KiB.
    const NoteSettings settings = note(10, 10, 50, 10);
    const Run r = runProgram({ "--render", path, "--attack", "10", "--decay", "10", "--sustain",
        "0.5", "--release", "10", "--hold", "0" });
    if (says.isEmpty()) {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
    } else {
        QCOMPARE(r.err,
            "adsr-synth: cannot write " + path.toLocal8Bit() + ": " + says.toLocal8Bit() + "\n");
        QCOMPARE(r.exitCode, 1);
    }
    const QByteArray streamed = target == "-" ? r.out : special.taken();
    if (target == "-" || special.isRead()) {
        const QString copy = dir.filePath("streamed.wav");
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(streamed);
        file.close();
        WavData wav;
        QString why;
        QVERIFY(readWav(copy, wav));
        QVERIFY2(holdsSamples(wav, NoteRender::samples(settings, 0.0), &why), qPrintable(why));
        QFile::remove(copy);
    } else {
        QCOMPARE(r.out, QByteArray());
    }
    // The program runs in this process's folder: no file "-" made there.
    if (target == "-")
        QVERIFY(!QFileInfo::exists(target));
    else
        QVERIFY(special.isUnchanged());
}

void TestRender::keepsTheFileMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0640") << 0640;
    QTest::newRow("0444, read only") << 0444;
}

// A file replaced keeps its mode. One its owner may not write is refused,
// unless the program runs as root, which may write it: then it is replaced
// and stays read only.
void TestRender::keepsTheFileMode()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.wav");
    const QByteArray old = oldFile(path);
    QVERIFY(!old.isEmpty());
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
    const Run r = runProgram({ "--render", path, "--hold", "0" });
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    if (geteuid() != 0 && !(mode & 0200)) {
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(contents(path), old);
    } else {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        WavData wav;
        QVERIFY(readWav(path, wav));
    }
}

void TestRender::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const auto bad = [](const char* name, QStringList args, const QString& message) {
        QTest::newRow(name) << (QStringList { "--render", "@FILE@" } + args) << 2
                            << QString("adsr-synth: " + message);
    };
    const QString time = "not a time of 10 to 1000 ms in steps of 10";
    const QString level = "not a level of 0 to 1 in steps of 0.01";
    bad("note above 127", { "--note", "128" }, "--note 128: not a MIDI note of 0 to 127");
    bad("note below 0", { "--note", "-1" }, "--note -1: not a MIDI note of 0 to 127");
    bad("note a name", { "--note", "C4" }, "--note C4: not a MIDI note of 0 to 127");
    bad("attack below 10", { "--attack", "0" }, "--attack 0: " + time);
    bad("decay not in steps", { "--decay", "15" }, "--decay 15: " + time);
    bad("release above 1000", { "--release", "1010" }, "--release 1010: " + time);
    bad("attack fractional", { "--attack", "100.5" }, "--attack 100.5: " + time);
    bad("sustain above 1", { "--sustain", "1.5" }, "--sustain 1.5: " + level);
    bad("sustain between steps", { "--sustain", "0.255" }, "--sustain 0.255: " + level);
    bad("volume below 0", { "--volume", "-0.1" }, "--volume -0.1: " + level);
    bad("volume a word", { "--volume", "loud" }, "--volume loud: " + level);
    bad("hold negative", { "--hold", "-1" }, "--hold -1: not a time of 0 to 3600 seconds");
    bad("hold not a number", { "--hold", "nan" }, "--hold nan: not a time of 0 to 3600 seconds");
    bad("hold past an hour", { "--hold", "3601" }, "--hold 3601: not a time of 0 to 3600 seconds");
    bad("unknown format", { "--format", "24" }, "--format 24: not float or 16");
    // The window's voice options are read before a render, and refused alike.
    bad("voices above 16", { "--voices", "17" },
        "--voices 17: not a number of voices from 1 to 16");
    bad("no voice", { "--voices", "0" }, "--voices 0: not a number of voices from 1 to 16");
    bad("channel a word", { "--midi-channel", "all" },
        "--midi-channel all: not a MIDI channel from 1 to 16");
    QTest::newRow("note option without --render")
        << QStringList { "--note", "60" } << 2 << QString("adsr-synth: --note needs --render FILE");
    QTest::newRow("folder that does not exist")
        << QStringList { "--render", "@DIR@/missing/n.wav" } << 1
        << QString("adsr-synth: cannot write @DIR@/missing/n.wav: No such file or directory");
    QTest::newRow("a folder in the file's place")
        << QStringList { "--render", "@DIR@" } << 1 << QString("adsr-synth: cannot write @DIR@: ");
}

// One line on standard error, naming the option and its value or the file;
// nothing written.
void TestRender::commandLineErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath("n.wav");
    args.replaceInStrings("@FILE@", file).replaceInStrings("@DIR@", dir.path());
    message.replace("@DIR@", dir.path());
    const Run r = runProgram(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.startsWith(message.toLocal8Bit()), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(QDir(dir.path()).isEmpty());
}

// Each option reaches its part of the note.
void TestRender::commandLineOptions()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("n.wav");
    const Run r = runProgram(
        { "--render", file, "--note", "72", "--hold", "0.3", "--attack", "100", "--decay", "200",
            "--sustain", "0.6", "--release", "300", "--volume", "0.8", "--format", "16" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    const std::vector<double> expected = NoteRender::samples(note(100, 200, 60, 300, 80, 72), 0.3);
    WavData wav;
    QString why;
    QVERIFY(readWav(file, wav));
    QCOMPARE(wav.info.format & SF_FORMAT_SUBMASK, int(SF_FORMAT_PCM_16));
    QVERIFY2(holdsSamples(wav, expected, &why), qPrintable(why));

    // Without options: the window's start settings, held a second, in float.
    const Run plain = runProgram({ "--render", file });
    QCOMPARE(plain.exitCode, 0);
    QVERIFY(readWav(file, wav));
    QCOMPARE(wav.info.format & SF_FORMAT_SUBMASK, int(SF_FORMAT_FLOAT));
    QVERIFY2(holdsSamples(wav, NoteRender::samples(NoteSettings(), 1.0), &why), qPrintable(why));

    // A preset gives the note its settings, the options go over them.
    const QString preset = dir.filePath("p.preset");
    QFile text(preset);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("adsr-synth preset 1\nattack = 30\ndecay = 40\nsustain = 0.7\nrelease = 50\n"
               "volume = 0.9\nstart-note = 48\n");
    text.close();
    const Run fromPreset
        = runProgram({ "--render", file, "--preset", preset, "--release", "60", "--hold", "0.2" });
    QCOMPARE(fromPreset.exitCode, 0);
    QVERIFY(readWav(file, wav));
    QVERIFY2(holdsSamples(wav, NoteRender::samples(note(30, 40, 70, 60, 90, 48), 0.2), &why),
        qPrintable(why));
}

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
