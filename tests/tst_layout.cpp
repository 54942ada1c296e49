// SPDX-License-Identifier: GPL-3.0-or-later
// The form at other sizes, fonts and scales, and the menu bar. The font
// and scale rows run this binary again with QT_FONT_DPI / QT_SCALE_FACTOR
// set (Qt reads them once, at start-up), on the same platform and display.
#include "testaccess.h"

#include "harness/harness.h"

#include "app/keyshelp.h"
#include "app/playhead.h"
#include "app/statusline.h"
#include "app/windowcolours.h"
#include "controls/formkeys.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <qcustomplot.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void grows_data();
    void grows();
    void minimumKeepsControlsWhole();
    void textsFitAndWindowFitsScreen();
    void fontsAndScales_data();
    void fontsAndScales();
    void colours_data();
    void colours();
    void menus();
    void mnemonicsUnique();
    void helpWindows();
    void keysHelpPlace_data();
    void keysHelpPlace();
    void keysHelpBesideAndPlaying();
    void quitFromTheMenu();

private:
    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    // The font and scale rows play through a sink named as a desktop's sound
    // card is: the status line is longer than the window is wide.
    std::unique_ptr<harness::PulseServer> card;
    std::unique_ptr<MainWindow> window;
};

namespace {

const char* const kDarkKeys[]
    = { "toolButton_Db", "toolButton_Eb", "toolButton_Gb", "toolButton_Ab", "toolButton_Bb" };

bool isDark(const QWidget* key)
{
    for (const char* name : kDarkKeys)
        if (key->objectName() == QLatin1String(name))
            return true;
    return false;
}

QList<QWidget*> formWidgets(const MainWindow& w)
{
    return w.findChild<QWidget*>("centralwidget")
        ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

QString shotsDir()
{
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("layout-shots"));
    QDir().mkpath(dir);
    return dir;
}

void saveShot(QWidget* w, const QString& what)
{
    const QString path = shotsDir() + QLatin1Char('/') + QGuiApplication::platformName()
        + QLatin1Char('-') + what + QStringLiteral(".png");
    QVERIFY(w->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

bool show(MainWindow& w)
{
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

void settle(MainWindow& w)
{
    // Layouts run on posted requests, nested ones a level at a time.
    for (int i = 0; i < 5; i++)
        QCoreApplication::processEvents();
    w.layout()->activate();
}

// Every text the widget can show, with the room it has for it.
struct Text {
    QString text;
    QRect room;
};

QVector<Text> textsOf(QWidget* w)
{
    QVector<Text> texts;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        texts.push_back({ label->text(), label->contentsRect() });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect field = combo->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); i++)
            texts.push_back({ combo->itemText(i), field });
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        texts.push_back({ button->text(), button->contentsRect() });
    }
    return texts;
}

// However narrow the window, the status line's text fits it and keeps the
// MIDI input's state whole: what gives way is the output's description.
void checkStatusLine(MainWindow& w)
{
    auto* label = w.statusBar()->findChild<QLabel*>("statusLine");
    QVERIFY(label);
    const QString line = w.findChild<StatusLine*>()->text();
    const QString separator = QString::fromUtf8(" \u00b7 ");
    QVERIFY(line.contains(separator));
    const QString midi = line.mid(line.lastIndexOf(separator));
    const int width = label->fontMetrics().horizontalAdvance(label->text());
    QVERIFY2(width <= label->contentsRect().width() && label->text().endsWith(midi),
        qPrintable(QString("\"%1\" needs %2, has %3")
                       .arg(label->text())
                       .arg(width)
                       .arg(label->contentsRect().width())));
}

// Whether anything dark is drawn in the box (in the widget's coordinates;
// the picture has the screen's pixels).
bool inked(const QImage& image, const QRect& box)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect inside
        = QRectF(box.x() * ratio, box.y() * ratio, box.width() * ratio, box.height() * ratio)
              .toAlignedRect()
        & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); y++)
        for (int x = inside.left(); x <= inside.right(); x++)
            if (qGray(image.pixel(x, y)) < 0x80)
                return true;
    return false;
}

// The plot shows every tick's label (it leaves out one the widget would
// cut); the labels keep apart (a space between two side by side) and the
// axis labels stay within the length of their axes.
void checkPlot(MainWindow& w)
{
    auto* plot = w.findChild<QCustomPlot*>("customPlot");
    QVERIFY(plot);
    const QImage image = plot->grab().toImage();
    const QRect rect = plot->axisRect()->rect();
    for (QCPAxis* axis : { plot->xAxis, plot->yAxis }) {
        const bool across = axis->orientation() == Qt::Horizontal;
        const QFontMetrics fm(axis->tickLabelFont());
        const QVector<double> ticks = axis->tickVector();
        const QVector<QString> labels = axis->tickVectorLabels();
        QVERIFY2(ticks.size() >= 2, qPrintable(axis->label()));
        for (int i = 0; i < ticks.size(); i++) {
            const int at = int(axis->coordToPixel(ticks[i]));
            const int width = fm.horizontalAdvance(labels[i]);
            const int off = axis->tickLabelPadding() + 2;
            const QRect box = across
                ? QRect(at - width / 2 - 1, rect.bottom() + 2, width + 2, off + fm.height())
                : QRect(rect.left() - off - width, at - fm.height() / 2, width, fm.height());
            QVERIFY2(inked(image, box),
                qPrintable(QString("%1: \"%2\" is not shown").arg(axis->label(), labels[i])));
        }
        for (int i = 1; i < ticks.size(); i++) {
            const double apart
                = qAbs(axis->coordToPixel(ticks[i]) - axis->coordToPixel(ticks[i - 1]));
            const double need = across
                ? (fm.horizontalAdvance(labels[i - 1]) + fm.horizontalAdvance(labels[i])) / 2.0
                    + fm.horizontalAdvance(QLatin1Char(' '))
                : fm.height();
            QVERIFY2(apart >= need,
                qPrintable(QString("%1: \"%2\" and \"%3\" %4 px apart, need %5")
                               .arg(axis->label(), labels[i - 1], labels[i])
                               .arg(apart)
                               .arg(need)));
        }
        const int length = QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label());
        const int room = across ? axis->axisRect()->width() : axis->axisRect()->height();
        QVERIFY2(length <= room,
            qPrintable(QString("\"%1\" needs %2, the axis is %3")
                           .arg(axis->label())
                           .arg(length)
                           .arg(room)));
    }
}

// No text wider or taller than its widget's room; the read-outs at every
// value their sliders give.
void checkTextsFit(MainWindow& w)
{
    auto check = [](QWidget* widget) {
        const QFontMetrics fm = widget->fontMetrics();
        for (const Text& t : textsOf(widget)) {
            const int width = fm.horizontalAdvance(t.text);
            QVERIFY2(width <= t.room.width() && fm.height() <= t.room.height(),
                qPrintable(QString("%1: \"%2\" needs %3x%4, has %5x%6")
                               .arg(widget->objectName(), t.text)
                               .arg(width)
                               .arg(fm.height())
                               .arg(t.room.width())
                               .arg(t.room.height())));
        }
        if (qobject_cast<QPushButton*>(widget))
            QVERIFY2(widget->sizeHint().width() <= widget->width()
                    && widget->sizeHint().height() <= widget->height(),
                qPrintable(widget->objectName()));
    };
    for (QWidget* widget : formWidgets(w))
        check(widget);
    checkStatusLine(w);
    if (QTest::currentTestFailed())
        return;
    checkPlot(w);
    if (QTest::currentTestFailed())
        return;
    const char* const readOuts[][2] = { { "label_Aval", "verticalSlider_A" },
        { "label_Dval", "verticalSlider_D" }, { "label_SLval", "verticalSlider_SL" },
        { "label_Rval", "verticalSlider_R" }, { "label_volume", "verticalSlider_volume" } };
    for (const auto& r : readOuts) {
        auto* label = w.findChild<QLabel*>(r[0]);
        auto* slider = w.findChild<QSlider*>(r[1]);
        QVERIFY(label && slider);
        const int start = slider->value();
        for (int v = slider->minimum(); v <= slider->maximum(); v++) {
            slider->setValue(v);
            check(label);
            if (QTest::currentTestFailed())
                return;
        }
        slider->setValue(start);
    }
    // The plot as the sliders are now, for the pictures.
    MainWindowTestAccess::settlePreview(w);
}

// Each widget inside the form, none over another.
void checkWhole(MainWindow& w)
{
    const QList<QWidget*> widgets = formWidgets(w);
    auto* formWidget = w.findChild<QWidget*>("centralwidget");
    const QRect form = formWidget->rect();
    for (QWidget* a : widgets) {
        const QRect ga(a->mapTo(formWidget, QPoint()), a->size());
        QVERIFY2(form.contains(ga), qPrintable(a->objectName()));
        QVERIFY2(!a->size().isEmpty(), qPrintable(a->objectName()));
        for (QWidget* b : widgets)
            QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                qPrintable(a->objectName() + " and " + b->objectName()));
    }
}

// The height of the dark ink on a light key: its note's letters (the
// letter below is drawn lighter).
int noteInkHeight(QToolButton* key)
{
    const QImage image = key->grab().toImage();
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (qGray(image.pixel(x, y)) < 0x40) {
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    return bottom - top + 1;
}

// Dark keys begin at the light keys' top edge, are shorter, and sit between
// their neighbours; from left to right the keys follow one another. The
// light keys are all of one width, with their notes in one size.
void checkPiano(MainWindow& w)
{
    const QVector<QToolButton*> keys = formKeys(&w);
    QVector<QToolButton*> light;
    for (QToolButton* key : keys)
        if (key && !isDark(key))
            light.push_back(key);
    QCOMPARE(light.size(), 8);
    const int ink = noteInkHeight(light[0]);
    QVERIFY(ink > 0);
    for (QToolButton* key : light) {
        QVERIFY2(qAbs(key->width() - light[0]->width()) <= 1,
            qPrintable(QString("%1 is %2 wide, %3 %4")
                           .arg(key->objectName())
                           .arg(key->width())
                           .arg(light[0]->objectName())
                           .arg(light[0]->width())));
        QVERIFY2(qAbs(noteInkHeight(key) - ink) <= 1,
            qPrintable(QString("%1's note is %2 px high, %3's %4")
                           .arg(key->objectName())
                           .arg(noteInkHeight(key))
                           .arg(light[0]->objectName())
                           .arg(ink)));
    }
    for (int i = 0; i < keys.size(); i++) {
        QVERIFY(keys[i]);
        QCOMPARE(keys[i]->y(), keys[0]->y());
        if (i > 0)
            QVERIFY2(qAbs(keys[i]->x() - keys[i - 1]->geometry().right() - 1) <= 1,
                qPrintable(keys[i]->objectName()));
        if (isDark(keys[i])) {
            QVERIFY(i > 0 && i + 1 < keys.size());
            const double ratio = double(keys[i]->height()) / keys[i - 1]->height();
            QVERIFY2(ratio > 0.55 && ratio < 0.75, qPrintable(QString::number(ratio)));
        } else {
            QCOMPARE(keys[i]->height(), keys[0]->height());
        }
    }
}

} // namespace

void TestLayout::init()
{
    window = std::make_unique<MainWindow>();
}

void TestLayout::cleanup()
{
    window.reset();
}

void TestLayout::grows_data()
{
    QTest::addColumn<QSize>("more");
    QTest::newRow("wider") << QSize(400, 0);
    QTest::newRow("taller") << QSize(0, 300);
    QTest::newRow("both") << QSize(500, 400);
}

// The room a larger window has goes to the plot and the keys; every other
// widget keeps its size, and the keys stay a keyboard.
void TestLayout::grows()
{
    QFETCH(QSize, more);
    QVERIFY(show(*window));
    settle(*window);
    QHash<QWidget*, QSize> before;
    for (QWidget* w : formWidgets(*window))
        before.insert(w, w->size());
    auto* plot = window->findChild<QWidget*>("customPlot");
    const QVector<QToolButton*> keys = formKeys(window.get());
    const int keysWidth = keys.last()->geometry().right() - keys.first()->x();

    window->resize(window->size() + more);
    settle(*window);

    QCOMPARE(plot->width(), before[plot].width() + more.width());
    QCOMPARE(keys.last()->geometry().right() - keys.first()->x(), keysWidth + more.width());
    const int plotTaller = plot->height() - before[plot].height();
    const int keysTaller = keys[0]->height() - before[keys[0]].height();
    QCOMPARE(plotTaller + keysTaller, more.height());
    if (more.height()) {
        QVERIFY(plotTaller > more.height() / 4);
        QVERIFY(keysTaller > more.height() / 4);
    }
    // A font taller than the form was drawn for may have squeezed a slider
    // below its drawn height; it gets that back, and no more.
    for (QWidget* w : formWidgets(*window)) {
        if (w == plot || keys.contains(qobject_cast<QToolButton*>(w)))
            continue;
        const bool slider = qobject_cast<QSlider*>(w);
        QVERIFY2(w->size() == before[w]
                || (slider && w->width() == before[w].width() && w->height() == w->maximumHeight()),
            qPrintable(w->objectName()));
    }
    checkPiano(*window);
    checkWhole(*window);
    if (QTest::currentDataTag() == QLatin1String("both")) {
        saveShot(window.get(), QStringLiteral("large"));
        window->resize(window->size() - more);
        settle(*window);
        saveShot(window.get(), QStringLiteral("default"));
    }
}

// The window goes no smaller than its layouts allow, and there every
// control is whole.
void TestLayout::minimumKeepsControlsWhole()
{
    QVERIFY(show(*window));
    window->resize(1, 1);
    settle(*window);
    const QSize minimum = window->minimumSizeHint();
    QCOMPARE(window->size(), minimum);
    QVERIFY(minimum.width() < 807 && minimum.height() < 590);
    checkWhole(*window);
    checkPiano(*window);
    checkTextsFit(*window);
    saveShot(window.get(), QStringLiteral("minimum"));
}

// In this process's fonts and scale: nothing clipped; on a real screen the
// window fits it, scrolling the form only when its minimum does not.
void TestLayout::textsFitAndWindowFitsScreen()
{
    QVERIFY(show(*window));
    settle(*window);
    checkTextsFit(*window);
    checkWhole(*window);
    checkPiano(*window);
    const QString row = qEnvironmentVariable("ADSR_LAYOUT_ROW", QStringLiteral("plain"));
    saveShot(window.get(), row);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;

    const QRect screen = window->screen()->availableGeometry();
    QVERIFY2(screen.contains(window->frameGeometry()),
        qPrintable(QString("window %1x%2 at %3,%4 on a screen of %5x%6")
                       .arg(window->frameGeometry().width())
                       .arg(window->frameGeometry().height())
                       .arg(window->frameGeometry().x())
                       .arg(window->frameGeometry().y())
                       .arg(screen.width())
                       .arg(screen.height())));
    auto* area = window->findChild<QScrollArea*>("formScrollArea");
    if (qEnvironmentVariableIsSet("ADSR_LAYOUT_WHOLE")) {
        QVERIFY2(!area, "the form scrolls");
        // Every control within the window and on the screen, as it is.
        for (QWidget* w : formWidgets(*window)) {
            const QRect inWindow(w->mapTo(window.get(), QPoint()), w->size());
            const QRect onScreen(w->mapToGlobal(QPoint()), w->size());
            QVERIFY2(
                window->rect().contains(inWindow) && screen.contains(onScreen) && w->isVisible(),
                qPrintable(QString("%1 at %2,%3 %4x%5")
                               .arg(w->objectName())
                               .arg(onScreen.x())
                               .arg(onScreen.y())
                               .arg(onScreen.width())
                               .arg(onScreen.height())));
        }
    }
    if (!area)
        return;
    // Every part of the form can be scrolled to.
    QWidget* form = area->widget();
    QCOMPARE(form->objectName(), QString("centralwidget"));
    QCOMPARE(
        area->horizontalScrollBar()->maximum(), qMax(0, form->width() - area->viewport()->width()));
    QCOMPARE(
        area->verticalScrollBar()->maximum(), qMax(0, form->height() - area->viewport()->height()));
    QVERIFY(form->size().expandedTo(form->minimumSizeHint()) == form->size());
    checkWhole(*window);
}

void TestLayout::fontsAndScales_data()
{
    QTest::addColumn<QByteArray>("dpi");
    QTest::addColumn<QByteArray>("scale");
    QTest::addColumn<bool>("whole"); // on a 1280x800 screen: no scrolling
    QTest::newRow("dpi144") << QByteArray("144") << QByteArray() << true;
    QTest::newRow("dpi192") << QByteArray("192") << QByteArray() << true;
    QTest::newRow("scale1.5") << QByteArray() << QByteArray("1.5") << true;
    // 640x400 at this scale: the form's margins and gaps close up.
    QTest::newRow("scale2") << QByteArray() << QByteArray("2") << true;
    QTest::newRow("dpi144-scale1.5") << QByteArray("144") << QByteArray("1.5") << true;
    QTest::newRow("scale3") << QByteArray() << QByteArray("3") << false;
}

void TestLayout::fontsAndScales()
{
    QFETCH(QByteArray, dpi);
    QFETCH(QByteArray, scale);
    QFETCH(bool, whole);
    if (!card) {
        card = std::make_unique<harness::PulseServer>(
            QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo"),
            QStringLiteral("format=float32le rate=44100 channels=1 sink_properties="
                           "'device.description=\"Built-in Audio Analog Stereo\"'"));
        QVERIFY(card->start());
    }
    QProcessEnvironment env = card->clientEnvironment();
    env.insert("ADSR_LAYOUT_ROW", QString::fromLatin1(QTest::currentDataTag()));
    if (!dpi.isEmpty())
        env.insert("QT_FONT_DPI", dpi);
    if (!scale.isEmpty())
        env.insert("QT_SCALE_FACTOR", scale);
    // The screen of tst_layout_x11 is 1280x800.
    const QSize screen = QGuiApplication::primaryScreen()->size()
        * QGuiApplication::primaryScreen()->devicePixelRatio();
    if (whole && screen.width() >= 1280 && screen.height() >= 800)
        env.insert("ADSR_LAYOUT_WHOLE", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { "textsFitAndWindowFitsScreen", "-maxwarnings", "0" });
    QVERIFY(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("QINFO") || line.startsWith("FAIL") || line.contains("Loc:"))
            qInfo("%s", line.constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
}

namespace {

// Dark palettes as desktops set them: Qt's Fusion style made dark, as many
// applications do, and KDE's Breeze Dark.
QPalette darkPalette(const QColor& window, const QColor& base, const QColor& text,
    const QColor& button, const QColor& highlight)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Mid, window.lighter(120));
    p.setColor(QPalette::Dark, window.darker(150));
    return p;
}

QString ratioText(const char* what, double ratio)
{
    return QString("%1 %2:1").arg(what).arg(ratio, 0, 'f', 2);
}

} // namespace

void TestLayout::colours_data()
{
    QTest::addColumn<QVector<QPalette>>("palettes"); // applied in turn, the last one checked
    const QPalette light = QApplication::palette();
    const QPalette fusionDark = darkPalette(QColor(53, 53, 53), QColor(42, 42, 42), Qt::white,
        QColor(53, 53, 53), QColor(42, 130, 218));
    const QPalette breezeDark = darkPalette(QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29),
        QColor(0xef, 0xf0, 0xf1), QColor(0x31, 0x36, 0x3b), QColor(0x3d, 0xae, 0xe9));
    QTest::newRow("light") << QVector<QPalette> { light };
    QTest::newRow("fusion dark") << QVector<QPalette> { fusionDark };
    QTest::newRow("breeze dark") << QVector<QPalette> { breezeDark };
    QTest::newRow("dark, then light again") << QVector<QPalette> { fusionDark, light };
}

// The keys, the plot and the marker follow the palette as it changes while
// the window is open. Light, they look as they always have; in any palette
// every text, the curve and the marker have at least 4.5:1 against what
// they are drawn on, and the dark keys' edges and the axes 3:1 (WCAG AA),
// measured on the colours the widgets draw with and on their pixels.
void TestLayout::colours()
{
    QFETCH(QVector<QPalette>, palettes);
    const QPalette before = QApplication::palette();
    auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QVERIFY(show(*window));
    for (const QPalette& p : palettes) {
        QApplication::setPalette(p);
        settle(*window);
    }
    const QPalette palette = window->palette();
    const bool dark = WindowColours::isDark(palette);
    QCOMPARE(dark, palettes.last() != before);
    auto* plot = window->findChild<QCustomPlot*>("customPlot");
    plot->replot();
    const QImage shot = plot->grab().toImage();
    const QColor plotBackground = shot.pixelColor(2, 2);
    const QColor windowBackground = palette.color(QPalette::Window);
    const QColor marker = MainWindowTestAccess::playhead(*window).colour();
    const QColor curve = plot->graph(0)->pen().color();
    auto check = [&](const QString& what, const QColor& a, const QColor& b, double least) {
        const double ratio = WindowColours::contrast(a, b);
        QVERIFY2(ratio >= least,
            qPrintable(QString("%1: %2 on %3 is %4:1, needs %5:1")
                           .arg(what, a.name(), b.name())
                           .arg(ratio, 0, 'f', 2)
                           .arg(least)));
    };
    for (QCPAxis* axis : { plot->xAxis, plot->yAxis }) {
        check("tick labels", axis->tickLabelColor(), plotBackground, 4.5);
        check("axis label", axis->labelColor(), plotBackground, 4.5);
        check("axis", axis->basePen().color(), plotBackground, 3);
    }
    // Lines a pixel wide: as a text.
    check("curve", curve, plotBackground, 4.5);
    check("marker", marker, plotBackground, 4.5);
    // The form's own texts: the palette's, as nothing overrides them.
    for (QWidget* w : formWidgets(*window))
        if (auto* label = qobject_cast<QLabel*>(w))
            check(label->objectName(), label->palette().color(label->foregroundRole()),
                windowBackground, 4.5);

    const WindowColours colours = WindowColours::of(palette);
    for (QToolButton* key : formKeys(window.get())) {
        const WindowColours::Key& k = isDark(key) ? colours.dark : colours.light;
        const QImage image = key->grab().toImage();
        // Above the labels, away from the edges: the fill, as drawn.
        const QColor fill = image.pixelColor(image.width() / 2, 20);
        QCOMPARE(fill.name(), k.fill.name());
        check(key->objectName() + " note", k.note, fill, 4.5);
        check(key->objectName() + " letter", k.letter, fill, 4.5);
        // The edge, as drawn, against the window around the key.
        const QColor edge = image.pixelColor(0, image.height() / 2);
        QCOMPARE(edge.name(), k.border.name());
        if (isDark(key))
            check(key->objectName() + " edge", edge, windowBackground, 3);
        // Something drawn on the key stands out as much as its texts.
        double most = 1;
        for (int y = 0; y < image.height(); y++)
            for (int x = 2; x < image.width() - 2; x++)
                most = std::max(most, WindowColours::contrast(image.pixelColor(x, y), fill));
        QVERIFY2(most >= 4.5, qPrintable(ratioText("key's ink", most)));
    }
    // Not a white box in a dark window.
    if (dark)
        QCOMPARE(plotBackground, palette.color(QPalette::Base));
    if (!dark) {
        // As the pictures in the README and the tests that read the screen
        // know it.
        QCOMPARE(plotBackground, QColor(Qt::white));
        QCOMPARE(plot->xAxis->tickLabelColor(), QColor(Qt::black));
        QCOMPARE(curve, QColor(Qt::blue));
        QCOMPARE(marker, QColor(0xd6, 0x27, 0x28));
        QCOMPARE(colours.light.fill, QColor(0xfb, 0xfb, 0xf6));
        QCOMPARE(colours.dark.fill, QColor(0x22, 0x22, 0x22));
    }
    saveShot(window.get(), QStringLiteral("colours-") + QTest::currentDataTag());
}

void TestLayout::menus()
{
    QMenuBar* bar = window->menuBar();
    QStringList names, titles;
    for (QAction* a : bar->actions()) {
        names << a->menu()->objectName();
        titles << a->menu()->title();
    }
    QCOMPARE(names, QStringList({ "menuFile", "menuPresets", "menuSettings", "menuHelp" }));
    QCOMPARE(titles, QStringList({ "&File", "&Presets", "&Settings", "&Help" }));

    // Presets holds the built-in presets, so it is in the bar.
    auto* presets = bar->findChild<QMenu*>("menuPresets");
    QVERIFY(!presets->actions().isEmpty());
    QVERIFY(presets->menuAction()->isVisible());

    // Ctrl+Q is File > Quit's, and nothing else's.
    auto* quit = window->findChild<QAction*>("actionQuit");
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(bar->findChild<QMenu*>("menuFile")->actions().last(), quit);
    for (QShortcut* s : window->findChildren<QShortcut*>())
        QVERIFY(s->key() != quit->shortcut());
    for (QAction* a : window->findChildren<QAction*>())
        QVERIFY(a == quit || a->shortcut() != quit->shortcut());
}

// Alt and a letter, or the letter in an open menu, leads to one entry: no
// two entries of a menu, nor two menus of the bar, share their underlined
// letter. The menus filled when they open are filled first.
void TestLayout::mnemonicsUnique()
{
    QVector<QWidget*> menus { window->menuBar() };
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
        emit menu->aboutToShow();
        menus << menu;
    }
    QVERIFY(menus.size() > 5);
    for (QWidget* menu : menus) {
        QHash<int, QString> taken;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
            if (mnemonic.isEmpty())
                continue;
            const int key = mnemonic[0] & ~Qt::ALT;
            QVERIFY2(!taken.contains(key),
                qPrintable(QString("%1: \"%2\" and \"%3\"")
                               .arg(menu->objectName(), taken.value(key), a->text())));
            taken.insert(key, a->text());
        }
    }
}

void TestLayout::helpWindows()
{
    QVERIFY(show(*window));
    auto* keysAction = window->findChild<QAction*>("actionKeysHelp");
    QVERIFY(keysAction);
    keysAction->trigger();
    auto* help = window->findChild<QDialog*>("keysHelp");
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QVERIFY(!help->isModal());
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QStringList texts;
    for (QLabel* l : help->findChildren<QLabel*>())
        texts << l->text();
    const QStringList letters = { "A", "W", "S", "E", "D", "F", "T", "G", "Y", "H", "U", "J", "K",
        "Z", "X", "Esc", "Ctrl+Q" };
    int at = -1;
    for (const QString& letter : letters) {
        const int next = texts.indexOf(QString("<b>%1</b>").arg(letter), at + 1);
        QVERIFY2(next > at, qPrintable(letter));
        at = next;
    }
    QVERIFY(texts.contains("low C (the start note)"));
    QVERIFY(texts.contains("Quit"));
    // The main window still plays while the help is open.
    QVERIFY(window->isEnabled());
    saveShot(help, QStringLiteral("keys-help"));
    keysAction->trigger();
    QCOMPARE(window->findChildren<QDialog*>("keysHelp").size(), 1);

    window->findChild<QAction*>("actionAbout")->trigger();
    auto* about = window->findChild<QMessageBox*>("aboutBox");
    QVERIFY(about);
    QVERIFY(about->isVisible());
    QVERIFY(about->text().contains(QCoreApplication::applicationVersion()));
    QVERIFY(about->text().contains("GPL-3.0-or-later"));
    about->close();
}

void TestLayout::keysHelpPlace_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("place");
    const QRect screen(0, 0, 1280, 800);
    QTest::newRow("right") << QRect(0, 0, 810, 640) << screen << QPoint(818, 0);
    QTest::newRow("right, moved up to stay on screen")
        << QRect(100, 500, 810, 640) << screen << QPoint(918, 300);
    QTest::newRow("left") << QRect(400, 60, 810, 640) << screen << QPoint(92, 60);
    QTest::newRow("below") << QRect(0, 0, 1280, 200) << screen << QPoint(0, 208);
    QTest::newRow("no room: top right") << QRect(0, 0, 1280, 800) << screen << QPoint(980, 0);
    QTest::newRow("screen not at 0,0")
        << QRect(1280, 0, 810, 640) << QRect(1280, 0, 1920, 1080) << QPoint(2098, 0);
}

// A help window of 300x500 beside the main window, on the screen.
void TestLayout::keysHelpPlace()
{
    QFETCH(QRect, main);
    QFETCH(QRect, screen);
    QFETCH(QPoint, place);
    const QSize size(300, 500);
    const QPoint at = KeysHelp::besidePosition(main, size, screen);
    QCOMPARE(at, place);
    QVERIFY(screen.contains(QRect(at, size)));
}

// The help opens beside the window where the screen has room, and the
// letters play in it as in the main window: on X11 with key codes sent to
// the X server, which gives them to the window that has the focus.
void TestLayout::keysHelpBesideAndPlaying()
{
    QVERIFY(show(*window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->findChild<QAction*>("actionKeysHelp")->trigger();
    auto* help = window->findChild<QDialog*>("keysHelp");
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowActive(help));
    const QRect screen = window->screen()->availableGeometry();
    const QRect main = window->frameGeometry();
    const QRect placed = help->frameGeometry();
    // The offscreen platform's 800x600 screen is smaller than its fonts make
    // the help.
    const bool fits = placed.width() <= screen.width() && placed.height() <= screen.height();
    QVERIFY2(!fits || screen.contains(placed),
        qPrintable(QString("%1,%2 %3x%4")
                       .arg(placed.x())
                       .arg(placed.y())
                       .arg(placed.width())
                       .arg(placed.height())));
    if (screen.right() - main.right() >= placed.width()
        || main.left() - screen.left() >= placed.width())
        QVERIFY2(!placed.intersects(main),
            qPrintable(QString("%1,%2 over the window's %3,%4 %5x%6")
                           .arg(placed.x())
                           .arg(placed.y())
                           .arg(main.x())
                           .arg(main.y())
                           .arg(main.width())
                           .arg(main.height())));

    QToolButton* lowC = formKeys(window.get())[0];
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    Display* x = x11 ? XOpenDisplay(qgetenv("DISPLAY").constData()) : nullptr;
    auto closeDisplay = qScopeGuard([x] {
        if (x)
            XCloseDisplay(x);
    });
    // The key that types "a" on US QWERTY, where the X server's keymap puts it.
    constexpr unsigned kLowCKeycode = 38;
    auto letter = [&](QWidget* focus, bool press) {
        if (x) {
            XTestFakeKeyEvent(x, kLowCKeycode, press, CurrentTime);
            XSync(x, False);
        } else if (press) {
            QTest::keyPress(focus, Qt::Key_A, Qt::NoModifier);
        } else {
            QTest::keyRelease(focus, Qt::Key_A, Qt::NoModifier);
        }
    };
    for (QWidget* active : { static_cast<QWidget*>(help), static_cast<QWidget*>(window.get()) }) {
        active->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(active));
        QWidget* focus = active->focusWidget() ? active->focusWidget() : active;
        letter(focus, true);
        QTRY_VERIFY2(lowC->isDown(), qPrintable(active->objectName()));
        letter(focus, false);
        QTRY_VERIFY2(!lowC->isDown(), qPrintable(active->objectName()));
    }
    help->close();
}

// Ctrl+Q, or File > Quit, quits as the Quit button does.
void TestLayout::quitFromTheMenu()
{
    QVERIFY(show(*window));
    QApplication::setActiveWindow(window.get());
    auto* button = window->findChild<QPushButton*>("pushButton_quit");
    QSignalSpy clicks(button, &QPushButton::clicked);
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(clicks.count(), 1);
    window->findChild<QAction*>("actionQuit")->trigger();
    QCOMPARE(clicks.count(), 2);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    TestLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_layout.moc"
