// SPDX-License-Identifier: GPL-3.0-or-later
// The plugin's Qt 5 UI, found in the build's bundle by lilv and made through
// its LV2 UI descriptor as a host makes it, fed port values and the voice
// positions the plugin sends. A window of the program beside it draws the
// preview the UI must draw.
#include "testaccess.h"

#include "app/markerstyle.h"
#include "harness/harness.h"
#include "lv2host.h"
#include "synth/voicestate.h"

#include <QSlider>
#include <QtTest>
#include <qcustomplot.h>

#include <lv2/atom/forge.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace PluginPorts;
using namespace lv2host;

struct Write {
    std::uint32_t port;
    float value;
    bool operator==(const Write& o) const { return port == o.port && value == o.value; }
};

// The voices' positions as the plugin's notify port has them: an object
// with a vector of stage and level pairs.
class Positions {
public:
    explicit Positions(const std::vector<float>& pairs)
    {
        UridMap& urids = world().urids;
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &urids.map);
        lv2_atom_forge_set_buffer(&forge, m_buffer, sizeof m_buffer);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, urids(kVoicesUri));
        lv2_atom_forge_key(&forge, urids(kPositionsUri));
        lv2_atom_forge_vector(
            &forge, sizeof(float), forge.Float, std::uint32_t(pairs.size()), pairs.data());
        lv2_atom_forge_pop(&forge, &frame);
    }
    LV2_Atom* atom() { return reinterpret_cast<LV2_Atom*>(m_buffer); }
    std::uint32_t size() { return lv2_atom_total_size(atom()); }

private:
    alignas(8) std::uint8_t m_buffer[1024] {};
};

} // namespace

class TestPluginUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void curveFollowsControls_data();
    void curveFollowsControls();
    void markersWhereVoicesAre_data();
    void markersWhereVoicesAre();
    void markersOfPlayedNotes_data();
    void markersOfPlayedNotes();
    void slidersWriteToHost();
    void refusesWhatItCannotUse();

private:
    LV2UI_Handle instantiate(const char* pluginUri, bool withMap, LV2UI_Widget* widget);
    void control(Port port, float value);
    void send(Positions positions);
    // The window's preview at these slider values.
    std::vector<double> windowPreview(int a, int d, int sl, int r);
    std::vector<double> curve() const;
    // The columns of the plot's axis rect that a marker's line fills, and
    // the column of preview sample x.
    QVector<int> markerColumns() const;
    int column(double x) const;

    std::unique_ptr<harness::PulseServer> server = harness::soundServerUnlessGiven();
    std::unique_ptr<MainWindow> window;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    QWidget* view = nullptr;
    QCustomPlot* plot = nullptr;
    std::vector<Write> writes;
};

void TestPluginUi::initTestCase()
{
    window = std::make_unique<MainWindow>();

    // The bundle declares the UI as a Qt 5 one in a binary of its own.
    World& w = world();
    QVERIFY2(w.plugin, "the bundle's plugin is not found");
    LilvUIs* uis = lilv_plugin_get_uis(w.plugin);
    QCOMPARE(int(lilv_uis_size(uis)), 1);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    QCOMPARE(lilv_node_as_uri(lilv_ui_get_uri(ui)), kUiUri);
    LilvNode* qt5 = w.node(LV2_UI__Qt5UI);
    QVERIFY(lilv_ui_is_a(ui, qt5));
    lilv_node_free(qt5);
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    const QString binary = QString::fromLocal8Bit(path);
    lilv_free(path);
    lilv_uis_free(uis);
    QVERIFY2(binary.startsWith(ADSR_LV2_BUNDLE), qPrintable(binary));

    library = dlopen(binary.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(library, dlerror());
    const auto entry
        = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
    QVERIFY(entry);
    descriptor = entry(0);
    QVERIFY(descriptor);
    QCOMPARE(descriptor->URI, kUiUri);
    QVERIFY(!entry(1));
}

void TestPluginUi::cleanupTestCase()
{
    window.reset();
    // Not unloaded: Qt may still hold the library's metaobjects.
}

LV2UI_Handle TestPluginUi::instantiate(const char* pluginUri, bool withMap, LV2UI_Widget* widget)
{
    const LV2_Feature* features[] = { withMap ? &world().urids.feature : nullptr, nullptr };
    const auto write = [](LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                           std::uint32_t format, const void* buffer) {
        QCOMPARE(size, std::uint32_t(sizeof(float)));
        QCOMPARE(format, std::uint32_t(0));
        static_cast<TestPluginUi*>(controller)
            ->writes.push_back({ port, *static_cast<const float*>(buffer) });
    };
    return descriptor->instantiate(
        descriptor, pluginUri, ADSR_LV2_BUNDLE, write, this, widget, features);
}

void TestPluginUi::init()
{
    LV2UI_Widget widget = nullptr;
    handle = instantiate(kPluginUri, true, &widget);
    QVERIFY(handle && widget);
    view = static_cast<QWidget*>(widget);
    view->resize(640, 480);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    plot = view->findChild<QCustomPlot*>();
    QVERIFY(plot);
    writes.clear();
}

void TestPluginUi::cleanup()
{
    if (handle)
        descriptor->cleanup(handle);
    handle = nullptr;
    view = nullptr;
    plot = nullptr;
}

void TestPluginUi::control(Port port, float value)
{
    descriptor->port_event(handle, port, sizeof value, 0, &value);
}

void TestPluginUi::send(Positions positions)
{
    descriptor->port_event(
        handle, Notify, positions.size(), world().urids(LV2_ATOM__eventTransfer), positions.atom());
}

std::vector<double> TestPluginUi::windowPreview(int a, int d, int sl, int r)
{
    window->findChild<QSlider*>("verticalSlider_A")->setValue(a);
    window->findChild<QSlider*>("verticalSlider_D")->setValue(d);
    window->findChild<QSlider*>("verticalSlider_SL")->setValue(sl);
    window->findChild<QSlider*>("verticalSlider_R")->setValue(r);
    MainWindowTestAccess::settlePreview(*window);
    return venv;
}

std::vector<double> TestPluginUi::curve() const
{
    std::vector<double> values;
    if (plot->graphCount() == 0)
        return values;
    for (const QCPGraphData& d : *plot->graph(0)->data())
        values.push_back(d.value);
    return values;
}

QVector<int> TestPluginUi::markerColumns() const
{
    // Positions are placed as they come; the grab paints what is placed.
    const QImage image = plot->grab().toImage();
    const QRect area = plot->axisRect()->rect();
    QVector<int> columns;
    for (int x = area.left(); x <= area.right(); x++) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); y++)
            n += image.pixel(x, y) == MarkerStyle::kRgb;
        if (n > area.height() * 9 / 10)
            columns << x;
    }
    return columns;
}

int TestPluginUi::column(double x) const
{
    return int(std::lround(plot->xAxis->coordToPixel(x)));
}

// The host's values, on the window's steps or between them and past their
// ends, draw the window's preview of the values its sliders take.
void TestPluginUi::curveFollowsControls_data()
{
    QTest::addColumn<QVector<float>>("host"); // attack, decay, sustain, release
    QTest::addColumn<QVector<int>>("sliders");
    QTest::newRow("start") << QVector<float> { 500, 500, 0.25f, 500 }
                           << QVector<int> { 50, 50, 25, 50 };
    QTest::newRow("short attack") << QVector<float> { 10, 300, 0.6f, 1000 }
                                  << QVector<int> { 1, 30, 60, 100 };
    QTest::newRow("sustain 1") << QVector<float> { 250, 500, 1, 200 }
                               << QVector<int> { 25, 50, 100, 20 };
    QTest::newRow("sustain 0") << QVector<float> { 250, 500, 0, 200 }
                               << QVector<int> { 25, 50, 0, 20 };
    QTest::newRow("no plateau") << QVector<float> { 1000, 1000, 0.25f, 1000 }
                                << QVector<int> { 100, 100, 25, 100 };
    QTest::newRow("between steps and past the ends")
        << QVector<float> { 123.4f, 5000, 0.333f, -1 } << QVector<int> { 12, 100, 33, 1 };
}

void TestPluginUi::curveFollowsControls()
{
    QFETCH(QVector<float>, host);
    QFETCH(QVector<int>, sliders);
    const std::vector<double> expected
        = windowPreview(sliders[0], sliders[1], sliders[2], sliders[3]);
    const Port ports[] = { Attack, Decay, Sustain, Release };
    for (int i = 0; i < 4; i++)
        control(ports[i], host[i]);
    QTRY_VERIFY(curve() == expected);
    QCOMPARE(plot->xAxis->range(), QCPRange(0, kPreviewFrames));
    QCOMPARE(plot->yAxis->range(), QCPRange(0, 1));
    // The sliders show the values the plugin plays; showing them writes
    // nothing back.
    QCOMPARE(view->findChild<QSlider*>("attack")->value(), sliders[0]);
    QCOMPARE(view->findChild<QSlider*>("sustain")->value(), sliders[2]);
    QVERIFY(writes.empty());
}

// Each sounding voice's marker stands at the preview's sample whose level
// the voice has in its stage; a silent voice has none.
void TestPluginUi::markersWhereVoicesAre_data()
{
    QTest::addColumn<QVector<QPointF>>("voices"); // stage (-1 silent), preview sample
    QTest::newRow("attack") << QVector<QPointF> { { 0, 11025 } };
    QTest::newRow("decay") << QVector<QPointF> { { 1, 33075 } };
    QTest::newRow("sustain") << QVector<QPointF> { { 2, 44100 } };
    QTest::newRow("release") << QVector<QPointF> { { 3, 77175 } };
    QTest::newRow("silent") << QVector<QPointF> { { -1, 0 } };
    QTest::newRow("chord") << QVector<QPointF> { { 0, 5000 }, { -1, 0 }, { 3, 70000 },
        { 1, 40000 } };
}

void TestPluginUi::markersWhereVoicesAre()
{
    QFETCH(QVector<QPointF>, voices);
    const std::vector<double> preview = windowPreview(50, 50, 25, 50);
    // Something shown before: the new positions replace it.
    send(Positions({ 2, 0.25f }));
    QCOMPARE(markerColumns().size(), 1);

    std::vector<float> pairs;
    std::vector<std::pair<int, int>> expected; // the marker's column, its dot's row
    for (const QPointF& v : voices) {
        const double level = v.x() < 0 ? 0.0 : preview[size_t(v.y())];
        pairs.push_back(float(v.x()));
        pairs.push_back(float(level));
        if (v.x() >= 0)
            expected.emplace_back(
                column(v.y()), int(std::lround(plot->yAxis->coordToPixel(level))));
    }
    send(Positions(pairs));
    std::sort(expected.begin(), expected.end());
    QCOMPARE(markerColumns().size(), int(expected.size()));
    const QVector<int> shown = markerColumns();
    const QImage image = plot->grab().toImage();
    for (size_t i = 0; i < expected.size(); i++) {
        const auto [x, y] = expected[i];
        // A float's level places the marker to within a pixel, its dot on
        // the curve.
        QVERIFY2(std::abs(shown[int(i)] - x) <= 1,
            qPrintable(QString("column %1 for %2").arg(shown[int(i)]).arg(x)));
        QCOMPARE(image.pixel(shown[int(i)] + 2, y), MarkerStyle::kRgb);
    }
}

// The plugin's own messages, 0.3 s into a note at the host's rate: the
// marker is 0.3 s into the attack on the plot, and it goes once the note
// has ended.
void TestPluginUi::markersOfPlayedNotes_data()
{
    QTest::addColumn<double>("rate");
    QTest::newRow("44100 Hz") << 44100.0;
    QTest::newRow("96000 Hz") << 96000.0;
}

void TestPluginUi::markersOfPlayedNotes()
{
    QFETCH(double, rate);
    Instance plugin(rate);
    QVERIFY(plugin.ok());
    const auto forward = [this, &plugin] {
        LV2_ATOM_SEQUENCE_FOREACH(plugin.notify(), ev)
        descriptor->port_event(handle, Notify, lv2_atom_total_size(&ev->body),
            world().urids(LV2_ATOM__eventTransfer), &ev->body);
    };
    const std::uint32_t block = 256;
    const auto frames = std::uint64_t(std::lround(0.3 * rate / block)) * block;
    std::vector<float> out;
    plugin.play(out, block, { noteOn(0, 60) }, block);
    forward();
    plugin.play(out, frames - block, {}, block);
    forward();
    const double seconds = double(frames) / rate;
    QCOMPARE(markerColumns().size(), 1);

    QVERIFY(std::abs(markerColumns()[0] - column(seconds * kSampleRate)) <= 1);

    // Released: on through the decay, which ends at 1 s, and the release
    // (0.5 s) to silence, which the plugin tells once.
    plugin.play(out, block, { noteOff(0, 60) }, block);
    forward();
    for (double t = seconds; t < 1.6; t += block / rate) {
        plugin.play(out, block, {}, block);
        forward();
    }
    QVERIFY(markerColumns().isEmpty());
}

// A slider moved by hand hands the host its value on the window's step,
// and the curve follows at once.
void TestPluginUi::slidersWriteToHost()
{
    auto* attack = view->findChild<QSlider*>("attack");
    auto* volume = view->findChild<QSlider*>("volume");
    QVERIFY(attack && volume);
    attack->setValue(12);
    volume->setValue(80);
    QCOMPARE(writes.size(), size_t(2));
    QCOMPARE(writes[0].port, std::uint32_t(Attack));
    QCOMPARE(writes[0].value, 120.0f);
    QCOMPARE(writes[1].port, std::uint32_t(Volume));
    QCOMPARE(writes[1].value, 0.8f);
    const std::vector<double> expected = windowPreview(12, 50, 25, 50);
    QTRY_VERIFY(curve() == expected);
}

// No UI without the URID map or for another plugin; messages it cannot read
// change nothing.
void TestPluginUi::refusesWhatItCannotUse()
{
    LV2UI_Widget widget = nullptr;
    QVERIFY(!instantiate(kPluginUri, false, &widget));
    QVERIFY(!instantiate("urn:another:plugin", true, &widget));

    send(Positions({ 0, 0.5f }));
    QCOMPARE(markerColumns().size(), 1);
    const QVector<int> before = markerColumns();
    Positions other({ 3, 0.1f });
    const LV2_URID transfer = world().urids(LV2_ATOM__eventTransfer);
    // Cut short, in another format, on another port, of another type.
    descriptor->port_event(handle, Notify, other.size() - 8, transfer, other.atom());
    descriptor->port_event(handle, Notify, other.size(), 0, other.atom());
    descriptor->port_event(handle, MidiIn, other.size(), transfer, other.atom());
    reinterpret_cast<LV2_Atom_Object*>(other.atom())->body.otype = world().urids(LV2_ATOM__Blank);
    descriptor->port_event(handle, Notify, other.size(), transfer, other.atom());
    const float odd = 0.5f;
    descriptor->port_event(handle, Notify, sizeof odd, 0, &odd);
    QCOMPARE(markerColumns(), before);
}

QTEST_MAIN(TestPluginUi)
#include "tst_pluginui.moc"
