// SPDX-License-Identifier: GPL-3.0-or-later
#include "testaccess.h"

#include "harness/harness.h"

#include "app/presetmenu.h"
#include "app/statusline.h"

#include "synth/voicestate.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <private/qobject_p.h>

#include <memory>

class TestShell : public QObject {
    Q_OBJECT

private slots:
    void voiceStateAtProcessStart();
    void windowAfterConstruction();
    void form_data();
    void form();
    void labelsFit_data();
    void labelsFit();
    void creationOrder();
    void startNoteItems();
    void metaObjectSlots();
    void titleNamesThePreset();
    void slotsConnectedByName();

private:
    // Declared before the window, so it is constructed first. Members are destroyed in reverse
    // order, so it also outlives the window when a failed test leaves that to the destructor.
    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    std::unique_ptr<MainWindow> window;
};

// Must run before any window exists: the constructor changes envAmp.
void TestShell::voiceStateAtProcessStart()
{
    QCOMPARE(ld(isKeyUp), true);
    QCOMPARE(ld(lvlS), 0.25);
    QCOMPARE(ld(freq), 261.63);
    QCOMPARE(ld(envAmp), 1.0);
    QCOMPARE(ld(sliderVolume), 0.5);
    // The times are ten per slider step: form() expects the sliders at 50 beside read-outs of
    // "500". The level and the volume are hundredths, 25 for 0.25 and 50 for 0.5.
    QCOMPARE(msA, 500);
    QCOMPARE(msD, 500);
    QCOMPARE(msR, 500);
    QCOMPARE(ld(adsrState), 0);
    QCOMPARE(ld(isNoteOver), false);
    QCOMPARE(ld(attackInc), 0.0);
    QCOMPARE(ld(decayInc), 0.0);
    QCOMPARE(ld(releaseInc), 0.0);
    QCOMPARE(sampEndA, 0);
    QCOMPARE(sampEndD, 0);
    QCOMPARE(sampLenR, 0);
    QVERIFY(venv.empty());
}

void TestShell::windowAfterConstruction()
{
    // Qt's offscreen platform has no desktop theme: its font is QFont's
    // 12 pt fallback, larger than desktops use, and the form's texts take
    // more room than the form was drawn with. The X11 platform's default
    // stands in for a desktop's font here.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    window = std::make_unique<MainWindow>();

    QCOMPARE(ld(envAmp), 0.0);
    QCOMPARE(ld(adsrState), 0);
    QCOMPARE(ld(isNoteOver), false);
    QCOMPARE(ld(isKeyUp), true);
    QCOMPARE(ld(freq), 261.63);
    QCOMPARE(ld(sliderVolume), 0.5);
    QCOMPARE(ld(lvlS), 0.25);
    QCOMPARE(MainWindowTestAccess::baseNote(*window), 60);
    QVERIFY(MainWindowTestAccess::dac(*window).isStreamOpen());
    QVERIFY(!MainWindowTestAccess::dac(*window).isStreamRunning());

    QCOMPARE(window->objectName(), QString("MainWindow"));
    // The form keeps its size; the menu bar adds its height above it.
    QCOMPARE(window->size(), QSize(807, 590 + window->menuBar()->height()));
    // The program's name, which Qt shows once: not the form's "MainWindow".
    QCOMPARE(window->windowTitle(), QGuiApplication::applicationDisplayName());
    QVERIFY(window->centralWidget() && window->centralWidget()->objectName() == "centralwidget");
    QVERIFY(window->menuBar()->objectName() == "menubar");
    QVERIFY(window->statusBar()->objectName() == "statusbar");
    // The status line sits in the bar below the form, which it leaves as drawn.
    QVERIFY(window->statusBar()->findChild<QLabel*>("statusLine"));
    QCOMPARE(window->centralWidget()->geometry().bottom() + 1, window->statusBar()->y());
    QCOMPARE(window->menuBar()->actions().size(), 4);
    QCOMPARE(window->menuBar()->geometry().width(), 807);
}

namespace {

// One widget of the form as form() expects it. A caption has the application's font family at 18
// points in bold, and any other widget the font that the application gives its class. The three
// slider numbers are not looked at for other classes.
struct Row {
    const char* name;
    const char* cls;
    QRect geometry;
    const char* text; // nullptr: the widget shows none
    int minimum, maximum, value; // sliders only
    bool caption;
    bool centred;
};

// Read by form() for each widget's properties and by creationOrder() for the full set of names, so
// a widget added to or taken from the form needs its row changed here. The order of the rows does
// not matter, but names must be unique, since each is also a lookup key.
const Row kRows[] = {
    { "customPlot", "QCustomPlot", { 240, 100, 531, 181 }, nullptr, 0, 0, 0, false, false },
    { "label_A", "QLabel", { 30, 290, 21, 31 }, "A", 0, 0, 0, true, true },
    { "label_D", "QLabel", { 80, 290, 21, 31 }, "D", 0, 0, 0, true, true },
    { "label_R", "QLabel", { 180, 290, 21, 31 }, "R", 0, 0, 0, true, true },
    { "verticalSlider_D", "QSlider", { 80, 30, 22, 251 }, nullptr, 1, 100, 50, false, false },
    { "verticalSlider_R", "QSlider", { 180, 30, 22, 251 }, nullptr, 1, 100, 50, false, false },
    { "verticalSlider_A", "QSlider", { 30, 30, 22, 251 }, nullptr, 1, 100, 50, false, false },
    { "label_Aval", "QLabel", { 30, 10, 48, 16 }, "500", 0, 0, 0, false, false },
    { "label_Dval", "QLabel", { 80, 10, 48, 16 }, "500", 0, 0, 0, false, false },
    { "label_Rval", "QLabel", { 180, 10, 48, 16 }, "500", 0, 0, 0, false, false },
    { "verticalSlider_SL", "QSlider", { 130, 30, 22, 251 }, nullptr, 0, 100, 25, false, false },
    { "label_SL", "QLabel", { 120, 290, 41, 31 }, "SL", 0, 0, 0, true, true },
    { "label_SLval", "QLabel", { 130, 10, 48, 16 }, "0.25", 0, 0, 0, false, false },
    { "toolButton_loC", "QToolButton", { 250, 360, 31, 141 }, "C4", 0, 0, 0, false, false },
    { "toolButton_D", "QToolButton", { 310, 360, 31, 141 }, "D", 0, 0, 0, false, false },
    { "toolButton_Db", "QToolButton", { 280, 360, 31, 91 }, "C\u266F", 0, 0, 0, false, false },
    { "toolButton_B", "QToolButton", { 580, 360, 31, 141 }, "B", 0, 0, 0, false, false },
    { "toolButton_E", "QToolButton", { 370, 360, 31, 141 }, "E", 0, 0, 0, false, false },
    { "toolButton_Eb", "QToolButton", { 340, 360, 31, 91 }, "D\u266F", 0, 0, 0, false, false },
    { "toolButton_G", "QToolButton", { 460, 360, 31, 141 }, "G", 0, 0, 0, false, false },
    { "toolButton_Gb", "QToolButton", { 430, 360, 31, 91 }, "F\u266F", 0, 0, 0, false, false },
    { "toolButton_F", "QToolButton", { 400, 360, 31, 141 }, "F", 0, 0, 0, false, false },
    { "toolButton_Ab", "QToolButton", { 490, 360, 31, 91 }, "G\u266F", 0, 0, 0, false, false },
    { "toolButton_Bb", "QToolButton", { 550, 360, 31, 91 }, "A\u266F", 0, 0, 0, false, false },
    { "toolButton_A", "QToolButton", { 520, 360, 31, 141 }, "A", 0, 0, 0, false, false },
    { "toolButton_hiC", "QToolButton", { 610, 360, 31, 141 }, "C5", 0, 0, 0, false, false },
    { "verticalSlider_volume", "QSlider", { 180, 370, 22, 141 }, nullptr, 0, 100, 50, false,
        false },
    { "label", "QLabel", { 160, 520, 59, 16 }, "Volume", 0, 0, 0, false, true },
    { "label_volume", "QLabel", { 160, 350, 59, 16 }, "0.5", 0, 0, 0, false, true },
    { "pushButton_Stop", "QPushButton", { 670, 360, 113, 32 }, "Stop", 0, 0, 0, false, false },
    { "pushButton_quit", "QPushButton", { 670, 390, 113, 32 }, "Quit", 0, 0, 0, false, false },
    { "comboBox", "QComboBox", { 30, 340, 131, 32 }, "Start Note 60", 0, 0, 0, false, false },
};

} // namespace

void TestShell::form_data()
{
    // The row's index is passed instead of the row, because a column's type must be known to Qt's
    // meta-type system and Row is not registered there.
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(sizeof(kRows) / sizeof(kRows[0])); i++)
        QTest::newRow(kRows[i].name) << i;
}

// The read-outs hold the start values that init_controls gives them.
void TestShell::form()
{
    QFETCH(int, row);
    const Row& r = kRows[row];
    // The search goes through all descendants, so the parent is compared separately below: a
    // widget of the right name nested deeper in the form fails there.
    QWidget* w = window->findChild<QWidget*>(r.name);
    QVERIFY(w);
    QCOMPARE(w->metaObject()->className(), r.cls);
    QCOMPARE(w->parent(), window->centralWidget());
    // Laid out, the widgets keep their drawn places to a few pixels: the
    // keys no longer overlap, and texts taller than the drawn 16 px push
    // the rows below them down a little.
    const int tolerance = 4;
    const QRect g = w->geometry();
    // Each edge is compared by itself, which limits both shift and size. QRect's right edge is
    // left + width - 1, so label_A, drawn at 30 and 21 wide, ends at 50: its left may lie from 26
    // to 34 and its right from 46 to 54.
    QVERIFY2(qAbs(g.left() - r.geometry.left()) <= tolerance
            && qAbs(g.top() - r.geometry.top()) <= tolerance
            && qAbs(g.right() - r.geometry.right()) <= tolerance
            && qAbs(g.bottom() - r.geometry.bottom()) <= tolerance,
        qPrintable(QString("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));

    if (auto* slider = qobject_cast<QSlider*>(w)) {
        QCOMPARE(slider->minimum(), r.minimum);
        QCOMPARE(slider->maximum(), r.maximum);
        QCOMPARE(slider->value(), r.value);
        QCOMPARE(slider->orientation(), Qt::Vertical);
        // With tracking on, valueChanged comes while the handle is dragged and not just when it is
        // let go.
        QVERIFY(slider->hasTracking());
    }
    // Stays null for the plot and the sliders. Qt compares a null string equal to an empty one, so
    // their rows' nullptr, turned into "" below, matches.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        text = button->text();
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        text = combo->currentText();
    QCOMPARE(text, QString(r.text ? r.text : ""));

    const QFont appFont = QApplication::font();
    if (r.caption) {
        QCOMPARE(w->font().pointSize(), 18);
        QCOMPARE(w->font().weight(), int(QFont::Bold));
        QCOMPARE(w->font().family(), appFont.family());
    } else {
        // Asked for this widget and not in general, since a platform may give some widget classes
        // a font of their own.
        QCOMPARE(w->font(), QApplication::font(w));
    }
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(int(label->alignment()), r.centred ? 0x84 : int(QLabel().alignment()));
}

void TestShell::labelsFit_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("slider"); // empty: a caption, whose text stays
    QTest::newRow("A read-out") << "label_Aval"
                                << "verticalSlider_A";
    QTest::newRow("D read-out") << "label_Dval"
                                << "verticalSlider_D";
    QTest::newRow("SL read-out") << "label_SLval"
                                 << "verticalSlider_SL";
    QTest::newRow("R read-out") << "label_Rval"
                                << "verticalSlider_R";
    QTest::newRow("volume read-out") << "label_volume"
                                     << "verticalSlider_volume";
    QTest::newRow("A caption") << "label_A" << QString();
    QTest::newRow("D caption") << "label_D" << QString();
    QTest::newRow("SL caption") << "label_SL" << QString();
    QTest::newRow("R caption") << "label_R" << QString();
}

// Every value a read-out can show is whole in its label, with the platform's
// fonts: a clipped "1000" reads as "100". And no label reaches into another
// label, so that a wider one does not cover its neighbour's text.
void TestShell::labelsFit()
{
    QFETCH(QString, label);
    QFETCH(QString, slider);
    auto* l = window->findChild<QLabel*>(label);
    QVERIFY(l);
    // Rectangles that merely touch do not intersect, so labels may stand edge to edge. Each data
    // row compares one label with all the others, at the sliders' start values.
    for (QLabel* other :
        window->centralWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(other == l || !other->geometry().intersects(l->geometry()),
            qPrintable(other->objectName()));

    // Captures by reference and asks the label anew on each call, so it measures the text of the
    // moment. The hint covers the label's margins as well as its text.
    auto fits = [&] { return l->sizeHint().width() <= l->width(); };
    if (slider.isEmpty()) {
        QVERIFY2(fits(),
            qPrintable(QString("\"%1\" needs %2 px, has %3")
                           .arg(l->text())
                           .arg(l->sizeHint().width())
                           .arg(l->width())));
        return;
    }
    auto* s = window->findChild<QSlider*>(slider);
    QVERIFY(s);
    const int start = s->value();
    // setValue emits valueChanged, whose slot writes the new text before the call returns, so the
    // label can be measured at once without running the event loop.
    for (int v = s->minimum(); v <= s->maximum(); v++) {
        s->setValue(v);
        QVERIFY2(fits(),
            qPrintable(QString("\"%1\" needs %2 px, has %3")
                           .arg(l->text())
                           .arg(l->sizeHint().width())
                           .arg(l->width())));
    }
    // The window is shared with the tests that follow, so the slider and the voice settings behind
    // it go back to where they were.
    s->setValue(start);
}

// The form holds these widgets and no others (the layouts decide their
// order).
void TestShell::creationOrder()
{
    QStringList expected;
    for (const Row& r : kRows)
        expected << r.name;
    QStringList actual;
    for (QObject* child : window->centralWidget()->children())
        if (child->isWidgetType())
            actual << child->objectName();
    // Sorting drops the order but keeps duplicates, so a second widget of the same name still
    // makes the lists differ. Layouts are children too, which is why the loop above takes widgets
    // only.
    expected.sort();
    actual.sort();
    QCOMPARE(actual, expected);
}

void TestShell::startNoteItems()
{
    auto* combo = window->findChild<QComboBox*>("comboBox");
    QVERIFY(combo);
    // An octave apart: item i is note 24 + 12 * i, so the current index 3 is note 60, whose tool
    // tip must contain "C4".
    const QStringList expected = { "Start Note 24", "Start Note 36", "Start Note 48",
        "Start Note 60", "Start Note 72", "Start Note 84", "Start Note 96" };
    const QStringList names = { "C1", "C2", "C3", "C4", "C5", "C6", "C7" };
    QStringList items;
    for (int i = 0; i < combo->count(); i++) {
        items << combo->itemText(i);
        QVERIFY(combo->itemData(i, Qt::ToolTipRole).toString().contains(names[i]));
    }
    QCOMPARE(items, expected);
    QCOMPARE(combo->currentIndex(), 3);
}

namespace {

// From the lowest key to the highest. The order matters: expectedSlots builds the slots in this
// order, and metaObjectSlots compares them by position.
const char* const kKeys[]
    = { "loC", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "hiC" };

// Slot signature, sender and signal, in declaration order.
QVector<std::array<QByteArray, 3>> expectedSlots()
{
    // Eight control slots here and two for each of the 13 keys below make 8 + 26 = 34, the number
    // metaObjectSlots checks.
    QVector<std::array<QByteArray, 3>> s = {
        { "on_verticalSlider_A_valueChanged(int)", "verticalSlider_A", "valueChanged(int)" },
        { "on_verticalSlider_D_valueChanged(int)", "verticalSlider_D", "valueChanged(int)" },
        { "on_verticalSlider_SL_valueChanged(int)", "verticalSlider_SL", "valueChanged(int)" },
        { "on_verticalSlider_R_valueChanged(int)", "verticalSlider_R", "valueChanged(int)" },
        { "on_pushButton_Stop_clicked()", "pushButton_Stop", "clicked()" },
        { "on_pushButton_quit_clicked()", "pushButton_quit", "clicked()" },
        { "on_verticalSlider_volume_valueChanged(int)", "verticalSlider_volume",
            "valueChanged(int)" },
        { "on_comboBox_currentIndexChanged(int)", "comboBox", "currentIndexChanged(int)" },
    };
    for (const char* key : kKeys) {
        const QByteArray button = QByteArray("toolButton_") + key;
        // Pressed comes before released for each key, as declared in the window. It also means
        // that slotsConnectedByName lets go of each key before it presses the next.
        s.push_back({ "on_" + button + "_pressed()", button, "pressed()" });
        s.push_back({ "on_" + button + "_released()", button, "released()" });
    }
    return s;
}

} // namespace

void TestShell::metaObjectSlots()
{
    const QMetaObject* mo = window->metaObject();
    QCOMPARE(mo->className(), "MainWindow");
    QCOMPARE(mo->superClass(), &QMainWindow::staticMetaObject);
    // The offset is the number of inherited methods, so the difference counts what the window
    // itself declares, signals and invokable methods included. A count equal to its offset, as for
    // the properties below, means that the class adds none.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), 34);
    QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    QCOMPARE(mo->enumeratorCount(), mo->enumeratorOffset());
    QCOMPARE(mo->classInfoCount(), mo->classInfoOffset());
    const auto expected = expectedSlots();
    for (int i = 0; i < 34; i++) {
        const QMetaMethod m = mo->method(mo->methodOffset() + i);
        QCOMPARE(m.methodSignature(), expected[i][0]);
        QCOMPARE(m.methodType(), QMetaMethod::Slot);
        QCOMPARE(m.access(), QMetaMethod::Private);
        QCOMPARE(m.returnType(), int(QMetaType::Void));
    }
}

namespace {

// The window's slots that ran, by method index, while counting is on. Qt
// reports each slot call of a signal-to-method connection here, as it does
// to QtTest's own signal dumper.
QObject* counted = nullptr;
// Cleared before each emission, so it holds the runs caused by one signal.
QVector<int> slotRuns;

// The hook sees slot calls on every object in the process, so those to other receivers, such as a
// label that a slot updates, are left out.
void slotBegins(QObject* receiver, int methodIndex, void**)
{
    if (receiver == counted)
        slotRuns << methodIndex;
}

} // namespace

// A preset applied from the menu, built in or a file, names the window and
// leads the status line; a setting moved off the preset's marks the title
// changed, and moved back unmarks it.
void TestShell::titleNamesThePreset()
{
    const QString program = QGuiApplication::applicationDisplayName();
    auto* line = window->findChild<StatusLine*>();
    QVERIFY(line);
    auto* attack = window->findChild<QSlider*>("verticalSlider_A");
    QAction* pad = nullptr;
    for (QAction* a : window->findChild<QMenu*>("menuPresets")->actions())
        if (a->text() == "Pad")
            pad = a;
    QVERIFY(pad);
    pad->trigger();
    QCOMPARE(window->windowTitle(), "Pad[*] — " + program);
    QVERIFY(!window->isWindowModified());
    QVERIFY2(line->text().startsWith("Preset Pad · "), qPrintable(line->text()));
    const int padAttack = attack->value();
    attack->setValue(padAttack + 1);
    QVERIFY(window->isWindowModified());
    attack->setValue(padAttack);
    QVERIFY(!window->isWindowModified());

    QTemporaryDir dir;
    const QString path = dir.filePath("slow [*] swell.preset");
    Preset slow;
    slow.attackMs = 1000;
    QString error;
    QVERIFY2(slow.save(path, &error), qPrintable(error));
    attack->setValue(padAttack + 1);
    QVERIFY(window->findChild<PresetMenu*>()->open(path));
    // Qt's placeholder in a name is shown as it is.
    QCOMPARE(window->windowTitle(), "slow [*][*] swell[*] — " + program);
    QVERIFY(!window->isWindowModified());
    QCOMPARE(attack->value(), 100);
    QVERIFY2(line->text().startsWith("Preset slow [*] swell · "), qPrintable(line->text()));

    // The settings the window started with, for the tests after this one.
    Preset().applyTo(window.get());
}

// Each signal runs its slot once: connected by name and by nothing else.
// Quit's slot asks the application to quit, so this runs last.
void TestShell::slotsConnectedByName()
{
    const QMetaObject* mo = window->metaObject();
    // The members are signal begin, slot begin, signal end and slot end; just the second is
    // wanted. Qt may keep the pointer to this set while it is registered, so the set has to
    // outlive the registration.
    QSignalSpyCallbackSet callbacks { nullptr, slotBegins, nullptr, nullptr };
    for (const auto& s : expectedSlots()) {
        QObject* sender = window->findChild<QObject*>(QString::fromLatin1(s[1]));
        QVERIFY2(sender, s[1].constData());
        // An unknown signal gives index -1, for which method() returns an invalid QMetaMethod,
        // caught by the next check.
        const QMetaMethod signal
            = sender->metaObject()->method(sender->metaObject()->indexOfSignal(s[2]));
        QVERIFY2(signal.isValid(), s[2].constData());

        // Emitted with the value the control holds: the slot changes nothing.
        const int held
            = sender->property(qobject_cast<QComboBox*>(sender) ? "currentIndex" : "value").toInt();
        counted = window.get();
        slotRuns.clear();
        qt_register_signal_spy_callbacks(&callbacks);
        // The buttons' signals are looked up in their form without parameters, clicked() included,
        // so they take the second branch and the held value goes unused. A direct connection runs
        // the slots before invoke returns, while the hook is still in place.
        const bool emitted = signal.parameterCount()
            ? signal.invoke(sender, Qt::DirectConnection, Q_ARG(int, held))
            : signal.invoke(sender, Qt::DirectConnection);
        // Taken out before the checks, which may return from the function while the hook would
        // still point to the local set.
        qt_register_signal_spy_callbacks(nullptr);
        QVERIFY(emitted);
        // The list must be exactly this one index: a missing connection leaves it empty, a double
        // one lists the slot twice, and a slot that sets off another of the window's slots adds
        // that one's index.
        QCOMPARE(slotRuns, QVector<int> { mo->indexOfSlot(s[0]) });

        // A connection made some other way (to a function or a lambda) is
        // not reported above; it still makes the window a receiver again.
        QCOMPARE(
            QObjectPrivate::get(sender)->receiverList(signal.methodSignature()).count(window.get()),
            1);
    }
    // Destroys the window while the application and the server member still exist. No test that
    // uses it can come after this one.
    window.reset();
}

// Widgets need a QApplication, which this macro creates; the guiless variant has just a
// QCoreApplication.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
