// SPDX-License-Identifier: GPL-3.0-or-later
// What the keys and controls say about themselves: the keys' note names and
// letters for each start note, their colours up and down, the accessible
// names, descriptions and values a screen reader gets; and under Xvfb, with
// real X key codes, that US, French and German layouts, and a switch between
// two, play the same notes from the same places and label them with their
// own characters.
#include "testaccess.h"

#include "controls/keyboardlayout.h"
#include "harness/harness.h"
#include "synth/voicestate.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <memory>

namespace {

double pitchOf(int midiNote)
{
    return 440.0 * std::exp2((midiNote - 69) / 12.0);
}

QString accessibleText(QObject* object, QAccessible::Text which)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

// The X key codes of the playing positions on the evdev keymap Xvfb has:
// the piano rows, then the octave keys.
const unsigned kKeycodes[] = { 38, 25, 39, 26, 40, 41, 28, 42, 29, 43, 30, 44, 45, 52, 53 };

} // namespace

class TestKeyLabels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void labels_data();
    void labels();
    void look_data();
    void look();
    void everyControlNamed();
    void accessibleNames_data();
    void accessibleNames();
    void sliderValues_data();
    void sliderValues();
    void tips_data();
    void tips();
    void sliderTipsInTheirUnits();
    void layouts_data();
    void layouts();

private:
    QToolButton* key(int i) const;
    QComboBox* startNote() const { return window->findChild<QComboBox*>("comboBox"); }

    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    std::unique_ptr<MainWindow> window;
};

void TestKeyLabels::initTestCase()
{
    window = std::make_unique<MainWindow>();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestKeyLabels::init()
{
    startNote()->setCurrentIndex(3);
    window->findChild<QSlider*>("verticalSlider_A")->setFocus();
}

void TestKeyLabels::cleanupTestCase()
{
    window.reset();
}

QToolButton* TestKeyLabels::key(int i) const
{
    static const char* const names[]
        = { "loC", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "hiC" };
    return window->findChild<QToolButton*>(QString("toolButton_") + names[i]);
}

void TestKeyLabels::labels_data()
{
    QTest::addColumn<int>("index"); // of the start-note box
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("middle C") << 3 << 0 << "C4"
                              << "C4"
                              << "MIDI note 60, letter A";
    QTest::newRow("C sharp 4") << 3 << 1 << "C\u266F"
                               << "C sharp 4"
                               << "MIDI note 61, letter W";
    QTest::newRow("B4") << 3 << 11 << "B"
                        << "B4"
                        << "MIDI note 71, letter J";
    QTest::newRow("high C of 60") << 3 << 12 << "C5"
                                  << "C5"
                                  << "MIDI note 72, letter K";
    QTest::newRow("lowest start") << 0 << 0 << "C1"
                                  << "C1"
                                  << "MIDI note 24, letter A";
    QTest::newRow("F sharp 2") << 1 << 6 << "F\u266F"
                               << "F sharp 2"
                               << "MIDI note 42, letter T";
    QTest::newRow("A sharp 7") << 6 << 10 << "A\u266F"
                               << "A sharp 7"
                               << "MIDI note 106, letter U";
    QTest::newRow("highest key") << 6 << 12 << "C8"
                                 << "C8"
                                 << "MIDI note 108, letter K";
}

// The labels follow the start note, which the box, Z and X change.
void TestKeyLabels::labels()
{
    QFETCH(int, index);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, description);
    startNote()->setCurrentIndex(index == 3 ? 0 : 3);
    startNote()->setCurrentIndex(index);
    QToolButton* k = key(offset);
    QCOMPARE(k->text(), text);
    QCOMPARE(accessibleText(k, QAccessible::Name), name);
    QCOMPARE(accessibleText(k, QAccessible::Description), description);
}

void TestKeyLabels::look_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<char>("letter");
    QTest::newRow("C, light") << 0 << false << 'a';
    QTest::newRow("C sharp, dark") << 1 << true << 'w';
    QTest::newRow("F, light") << 5 << false << 'f';
    QTest::newRow("A sharp, dark") << 10 << true << 'u';
}

// Light and dark like a piano's, and a key that is down looks pressed,
// whether the mouse, its letter or a MIDI note (which sets it down) started it.
void TestKeyLabels::look()
{
    QFETCH(int, offset);
    QFETCH(bool, dark);
    QFETCH(char, letter);
    QToolButton* k = key(offset);
    // Above the labels, away from the edges.
    auto colour = [k] { return k->grab().toImage().pixelColor(k->width() / 2, 20); };
    const QColor up = colour();
    if (dark)
        QVERIFY2(up.lightness() < 60, qPrintable(up.name()));
    else
        QVERIFY2(up.lightness() > 200, qPrintable(up.name()));

    k->setDown(true);
    const QColor down = colour();
    k->setDown(false);
    QVERIFY2(std::abs(down.lightness() - up.lightness()) > 25,
        qPrintable(up.name() + " " + down.name()));
    QCOMPARE(colour(), up);

    QTest::mousePress(k, Qt::LeftButton);
    QCOMPARE(colour(), down);
    QTest::mouseRelease(k, Qt::LeftButton);
    QCOMPARE(colour(), up);

    QTest::keyPress(window->focusWidget(), letter);
    QVERIFY(k->isDown());
    QCOMPARE(colour(), down);
    QTest::keyRelease(window->focusWidget(), letter);
    QCOMPARE(colour(), up);
}

// Whatever takes input or shows the envelope has a name, a description and a
// tip.
void TestKeyLabels::everyControlNamed()
{
    int controls = 0;
    for (QWidget* w :
        window->centralWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!(w->focusPolicy() & Qt::TabFocus) && w->objectName() != "customPlot")
            continue;
        controls++;
        QVERIFY2(!accessibleText(w, QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
        QVERIFY2(
            !accessibleText(w, QAccessible::Description).isEmpty(), qPrintable(w->objectName()));
        QVERIFY2(!w->toolTip().isEmpty(), qPrintable(w->objectName()));
    }
    // Five sliders, 13 keys, the box, Stop, Quit and the plot.
    QCOMPARE(controls, 22);
}

void TestKeyLabels::accessibleNames_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value"); // empty: not asked
    QTest::newRow("attack") << "verticalSlider_A"
                            << "Attack"
                            << "500 ms";
    QTest::newRow("decay") << "verticalSlider_D"
                           << "Decay"
                           << "500 ms";
    QTest::newRow("sustain") << "verticalSlider_SL"
                             << "Sustain level"
                             << "0.25";
    QTest::newRow("release") << "verticalSlider_R"
                             << "Release"
                             << "500 ms";
    QTest::newRow("volume") << "verticalSlider_volume"
                            << "Volume"
                            << "0.5";
    // On Linux Qt names a combo box by its current text.
    QTest::newRow("start note") << "comboBox"
                                << "Start Note 60"
                                << "Start Note 60";
    QTest::newRow("stop") << "pushButton_Stop"
                          << "Stop" << QString();
    QTest::newRow("quit") << "pushButton_quit"
                          << "Quit" << QString();
    QTest::newRow("plot") << "customPlot"
                          << "Envelope plot" << QString();
}

void TestKeyLabels::accessibleNames()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QWidget* w = window->findChild<QWidget*>(object);
    QVERIFY(w);
    QCOMPARE(accessibleText(w, QAccessible::Name), name);
    if (!value.isEmpty()) {
        QCOMPARE(accessibleText(w, QAccessible::Value), value);
        if (qobject_cast<QSlider*>(w))
            QVERIFY2(accessibleText(w, QAccessible::Description).endsWith(": " + value),
                qPrintable(accessibleText(w, QAccessible::Description)));
    }
}

void TestKeyLabels::sliderValues_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("set"); // by a screen reader, in the read-out's unit
    QTest::addColumn<int>("setSteps");
    QTest::newRow("attack") << "verticalSlider_A"
                            << "label_Aval" << 20 << "200 ms" << 10.0 << 1000.0 << 730.0 << 73;
    QTest::newRow("release at its top")
        << "verticalSlider_R"
        << "label_Rval" << 100 << "1000 ms" << 10.0 << 1000.0 << 10.0 << 1;
    QTest::newRow("sustain at 0") << "verticalSlider_SL"
                                  << "label_SLval" << 0 << "0" << 0.0 << 1.0 << 0.4 << 40;
    QTest::newRow("volume") << "verticalSlider_volume"
                            << "label_volume" << 7 << "0.07" << 0.0 << 1.0 << 1.0 << 100;
}

// The values are spoken as the read-outs show them, in their units, and
// follow the slider; a screen reader setting one sets the slider.
void TestKeyLabels::sliderValues()
{
    QFETCH(QString, object);
    QFETCH(QString, readout);
    QFETCH(int, steps);
    QFETCH(QString, spoken);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, set);
    QFETCH(int, setSteps);
    auto* slider = window->findChild<QSlider*>(object);
    QVERIFY(slider);
    const int start = slider->value();
    slider->setValue(steps);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Slider);
    QCOMPARE(iface->text(QAccessible::Value), spoken);
    QVERIFY2(iface->text(QAccessible::Description).endsWith(": " + spoken),
        qPrintable(iface->text(QAccessible::Description)));
    QCOMPARE(spoken.section(' ', 0, 0), window->findChild<QLabel*>(readout)->text());
    QAccessibleValueInterface* value = iface->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toDouble(), spoken.section(' ', 0, 0).toDouble());
    QCOMPARE(value->minimumValue().toDouble(), minimum);
    QCOMPARE(value->maximumValue().toDouble(), maximum);
    value->setCurrentValue(set);
    QCOMPARE(slider->value(), setSteps);
    slider->setValue(start);
}

void TestKeyLabels::tips_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("index"); // of the start-note box
    QTest::addColumn<QString>("says"); // with the unit, where there is one
    QTest::newRow("attack's caption") << "label_A" << 3 << "Attack, 10 to 1000 ms: ";
    QTest::newRow("release's read-out") << "label_Rval" << 3 << "10 to 1000 ms";
    QTest::newRow("sustain's read-out") << "label_SLval" << 3 << "0 to 1";
    QTest::newRow("volume's caption") << "label" << 3 << "Volume, 0 to 1: ";
    QTest::newRow("start note") << "comboBox" << 3 << "C1 to C7 (MIDI note 24 to 96)";
    QTest::newRow("low C at 60") << "toolButton_loC" << 3 << "C4, 261.6 Hz (MIDI note 60)";
    QTest::newRow("A4") << "toolButton_A" << 3 << "A4, 440.0 Hz (MIDI note 69)";
    QTest::newRow("low C at 24") << "toolButton_loC" << 0 << "C1, 32.7 Hz (MIDI note 24)";
    QTest::newRow("high C at 96") << "toolButton_hiC" << 6 << "C8, 4186.0 Hz (MIDI note 108)";
    QTest::newRow("letter") << "toolButton_Db" << 3 << "the letter W plays it";
    QTest::newRow("plot") << "customPlot" << 3 << "0 to 2 s";
    QTest::newRow("stop") << "pushButton_Stop" << 3 << "(Esc)";
    QTest::newRow("quit") << "pushButton_quit" << 3 << "(Ctrl+Q)";
}

// The pointer resting on a control tells what it does, in which unit and
// over what range; the keys' tips follow the start note.
void TestKeyLabels::tips()
{
    QFETCH(QString, object);
    QFETCH(int, index);
    QFETCH(QString, says);
    startNote()->setCurrentIndex(index);
    QWidget* w = window->findChild<QWidget*>(object);
    QVERIFY(w);
    QVERIFY2(w->toolTip().contains(says), qPrintable(w->toolTip()));
}

// Each slider's tip, and its caption's and read-out's, gives the range the
// slider sets in the unit its value is spoken in (the read-out's): a tip
// counting steps, or one without the unit, would not say what the number
// above the slider means.
void TestKeyLabels::sliderTipsInTheirUnits()
{
    const char* const sliders[][3] = { { "verticalSlider_A", "label_A", "label_Aval" },
        { "verticalSlider_D", "label_D", "label_Dval" },
        { "verticalSlider_SL", "label_SL", "label_SLval" },
        { "verticalSlider_R", "label_R", "label_Rval" },
        { "verticalSlider_volume", "label", "label_volume" } };
    int withUnit = 0;
    for (const auto& names : sliders) {
        auto* slider = window->findChild<QSlider*>(names[0]);
        QVERIFY(slider);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        QVERIFY(iface && iface->valueInterface());
        const QString unit = iface->text(QAccessible::Value).section(' ', 1);
        withUnit += !unit.isEmpty();
        const QString range = QString("%1 to %2")
                                  .arg(iface->valueInterface()->minimumValue().toDouble())
                                  .arg(iface->valueInterface()->maximumValue().toDouble());
        const QString says = unit.isEmpty() ? range : range + ' ' + unit;
        for (const char* name : names) {
            const QString tip = window->findChild<QWidget*>(name)->toolTip();
            QVERIFY2(tip.contains(says + ':') || tip.endsWith(says),
                qPrintable(QString("%1: \"%2\" does not say \"%3\"").arg(name, tip, says)));
        }
    }
    QCOMPARE(withUnit, 3);
}

void TestKeyLabels::layouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("characters"); // at the 13 piano positions, then Z and X
    QTest::addColumn<QString>("second"); // after a switch to the second layout; empty: none
    QTest::newRow("us") << "us"
                        << "AWSEDFTGYHUJKZX" << QString();
    QTest::newRow("fr") << "fr"
                        << "QZSEDFTGYHUJKWX" << QString();
    QTest::newRow("de") << "de"
                        << "AWSEDFTGZHUJKYX" << QString();
    // Its first layout differs from the row before: the switch comes once
    // the new keymap shows.
    QTest::newRow("us, switched to fr") << "us,fr"
                                        << "AWSEDFTGYHUJKZX"
                                        << "QZSEDFTGYHUJKWX";
}

// Under Xvfb: the keyboard's layout is changed with setxkbmap while the
// window is open; the labels follow without a key pressed, and X key codes
// sent through XTEST play by position.
void TestKeyLabels::layouts()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X server (tests/on-xvfb.sh)");
    QFETCH(QString, layout);
    QFETCH(QString, characters);
    QFETCH(QString, second);
    const QString display = qEnvironmentVariable("DISPLAY");
    int code = -1;
    harness::runTool("setxkbmap", { "-display", display, layout },
        QProcessEnvironment::systemEnvironment(), 10000, &code);
    QCOMPARE(code, 0);
    auto* keyboardLayout = window->findChild<KeyboardLayout*>();
    QVERIFY(keyboardLayout);
    auto shown = [&] {
        QString s;
        for (int i = 0; i < KeyboardLayout::kPositions; i++)
            s += keyboardLayout->character(i);
        return s;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), characters, 10000);
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    QVERIFY(x);
    auto closeDisplay = qScopeGuard([x] { XCloseDisplay(x); });
    if (!second.isEmpty()) {
        // As the desktop's layout switch does.
        QVERIFY(XkbLockGroup(x, XkbUseCoreKbd, 1));
        XSync(x, False);
        characters = second;
        QTRY_COMPARE_WITH_TIMEOUT(shown(), characters, 10000);
    }
    for (int i = 0; i < 13; i++)
        QCOMPARE(accessibleText(key(i), QAccessible::Description),
            QString("MIDI note %1, letter %2").arg(60 + i).arg(characters[i]));

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto send = [x](unsigned keycode, bool press) {
        XTestFakeKeyEvent(x, keycode, press, CurrentTime);
        XSync(x, False);
    };
    // Where QWERTY has Q: AZERTY's A, which played low C when letters were
    // matched by their key symbol. It is none of ours on any layout.
    QSignalSpy lowC(key(0), &QToolButton::pressed);
    send(24, true);
    send(24, false);
    for (int i = 0; i < 13; i++) {
        send(kKeycodes[i], true);
        QTRY_VERIFY2(key(i)->isDown(), qPrintable(QString("position %1").arg(i)));
        QCOMPARE(ld(freq), pitchOf(60 + i));
        send(kKeycodes[i], false);
        QTRY_VERIFY(!key(i)->isDown());
    }
    QCOMPARE(lowC.count(), 1);
    send(kKeycodes[KeyboardLayout::kOctaveDown], true);
    send(kKeycodes[KeyboardLayout::kOctaveDown], false);
    QTRY_COMPARE(MainWindowTestAccess::baseNote(*window), 48);
    send(kKeycodes[KeyboardLayout::kOctaveUp], true);
    send(kKeycodes[KeyboardLayout::kOctaveUp], false);
    QTRY_COMPARE(MainWindowTestAccess::baseNote(*window), 60);
    window->findChild<QWidget*>("pushButton_Stop")->setFocus();
    QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
}

QTEST_MAIN(TestKeyLabels)
#include "tst_keylabels.moc"
