// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/outputselection.h"
#include "displayguard.h"
#include "mainwindow.h"
#include "preset.h"
#include "presetinuse.h"
#include "rendercommand.h"
#include "startuperrors.h"
#include "voiceoptions.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>

#include <cstdio>

namespace {

// Qt's own options, which QApplication and the xcb platform take out of argv
// themselves. The parser must know them so that they are not reported as
// unknown, and those with a value so that the value is not read as an argument.
void addQtOptions(QCommandLineParser& parser)
{
    const char* const withValue[] = { "platform", "platformpluginpath", "platformtheme", "plugin",
        "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "session",
        "display", "name", "visual", "style", "stylesheet" };
    const char* const flags[]
        = { "reverse", "widgetcount", "testability", "nograb", "dograb", "sync" };
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("adsr-synth"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ADSR_SYNTH_VERSION));

    // The command line is read before the GUI application exists: that one
    // needs a display and aborts without one, and --help must work anywhere.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sine synthesizer for hearing and seeing an ADSR envelope.\n"
        "\n"
        "Hold one of the 13 keys with the mouse, or play them with the letters\n"
        "A W S E D F T G Y H U J K (low C to high C); Z and X move them an octave\n"
        "down and up, Esc stops the sound, Ctrl+Q quits. Notes from every MIDI\n"
        "source play too, through the input port \"adsr-synth\" (JACK MIDI or ALSA).\n"
        "The plot shows the envelope: time in seconds across (0 to 2), amplitude\n"
        "up (0 to 1).\n"
        "\n"
        "Qt's own options (-platform, -display, -style and the like) apply too."));
    // Qt's options are single-dash words (-platform, -style).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(): its --help-all promises Qt's options, which are
    // hidden here, and the description already names them.
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption errorDialog(QStringLiteral("error-dialog"),
        QStringLiteral("Shows start-up errors (no audio device, no sound output) in a message box "
                       "as well as on the console: for launchers, which have no console."));
    parser.addOption(errorDialog);
    const QCommandLineOption presetFile(QStringLiteral("preset"),
        QStringLiteral("Starts with the settings of the preset <file>; the voice and MIDI options "
                       "given go over its values."),
        QStringLiteral("file"));
    parser.addOption(presetFile);
    const QCommandLineOption output(QStringLiteral("output"),
        QStringLiteral("Plays on <name> for this run: automatic, jack, pulse, alsa, or one of "
                       "the outputs that \"--output list\" prints (as Settings > Output lists "
                       "them)."),
        QStringLiteral("name"));
    parser.addOption(output);
    const RenderCommand render(parser);
    VoiceOptions voiceOptions(parser);
    addQtOptions(parser);
    QStringList arguments;
    for (int i = 0; i < argc; i++)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool parsed = parser.parse(arguments);
    QString error = parser.errorText();
    if (parsed && !parser.positionalArguments().isEmpty()) {
        parsed = false;
        error
            = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    }
    if (!parsed || parser.isSet(help)) {
        // helpText() takes the program's name from the application object.
        QCoreApplication core(argc, argv);
        if (parsed)
            parser.showHelp(0);
        std::fprintf(
            stderr, "adsr-synth: %s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(version))
        parser.showVersion();
    std::optional<Preset> preset;
    if (parser.isSet(presetFile)) {
        QString error;
        preset = Preset::load(parser.value(presetFile), &error);
        if (!preset) {
            std::fprintf(stderr, "adsr-synth: %s\n", qPrintable(error));
            return 2;
        }
    }
    if (!voiceOptions.read(parser, &error)) {
        std::fprintf(stderr, "adsr-synth: %s\n", qPrintable(error));
        return 2;
    }
    // Before any application object: a render needs no display.
    if (render.isRequested(parser))
        return render.run(parser, preset ? &*preset : nullptr);

    if (parser.isSet(output)) {
        const int status = OutputSelection::session().takeCommandLine(parser.value(output));
        if (status >= 0)
            return status;
    }

    // Nothing here draws with OpenGL, yet on X11 Qt loads the system's GL
    // driver at start-up, which with Mesa brings about 50 MB of libraries.
    // Whoever sets the variable keeps their choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    StartupErrors::setDialogs(parser.isSet(errorDialog));
    DisplayGuard guard;
    QApplication a(argc, argv);
    guard.release();
    // The title bar, taskbar and window switcher read "ADSR Synth", or
    // "Pad — ADSR Synth" with a preset (PresetInUse).
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ADSR Synth"));
    // Lets a Wayland compositor match the window to its launcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("adsr-synth"));
    // From the resource, not the icon theme: the same icon when run from the
    // build tree, before anything is installed.
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/%1/adsr-synth.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    MainWindow w;
    // Over the last settings (which the window applied) the preset, and over
    // both only the options that were given.
    if (preset) {
        preset->applyTo(&w);
        PresetInUse::applied(&w, QFileInfo(parser.value(presetFile)).completeBaseName());
    }
    voiceOptions.applyTo(&w);
    w.show();
    return a.exec();
}
