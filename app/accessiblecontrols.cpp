// SPDX-License-Identifier: GPL-3.0-or-later
#include "accessiblecontrols.h"

#include "synth/slidersteps.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>

namespace {

// Dynamic properties of the sliders this class describes.
const char kStep[] = "adsrAccessibleStep"; // what one step is worth
// Empty for the two sliders that show a fraction; inUnit() then writes the number alone, with no
// trailing space.
const char kUnit[] = "adsrAccessibleUnit";
const char kPurpose[] = "adsrAccessiblePurpose";

// A slider whose value a screen reader reads in the read-out's units, not
// in the slider's steps; it can set it in those units too.
class ScaledSlider : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ScaledSlider(QSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }

    // Qt asks here for the value interface; the base class has none to give for a widget, so
    // without this the four value methods below would not be reached. The cast has to come before
    // the conversion to void*, because the value interface is the second base and lies at another
    // address than this.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Only the value is worded here. Name and description come from the base, which reads what the
    // constructor of AccessibleControls and describe() set on the widget.
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return AccessibleControls::valueText(slider());
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return slider()->value() * step(); }
    // The inverse of currentValue(), rounded to the nearest step: with 10 ms a step, 254 ms gives
    // 25.4 and so 25 steps, read back as 250 ms. QSlider itself holds the result within its range.
    // It divides by the step, so no row of kSliders may have a step of zero.
    void setCurrentValue(const QVariant& value) override
    {
        slider()->setValue(qRound(value.toDouble() / step()));
    }
    QVariant maximumValue() const override { return slider()->maximum() * step(); }
    QVariant minimumValue() const override { return slider()->minimum() * step(); }
    QVariant minimumStepSize() const override { return step(); }

private:
    // The cast holds because scaledSliders() makes this class only for objects that Qt names as a
    // QSlider.
    QSlider* slider() const { return static_cast<QSlider*>(object()); }
    double step() const { return slider()->property(kStep).toDouble(); }
};

// Qt calls this with an object's class name and then with those of its base classes, until a
// factory answers. Null leaves the object to the other factories and to Qt's own interface, so a
// slider without the step property keeps counting in steps.
QAccessibleInterface* scaledSliders(const QString& className, QObject* object)
{
    if (className == QLatin1String("QSlider") && object && object->property(kStep).isValid())
        return new ScaledSlider(static_cast<QSlider*>(object));
    return nullptr;
}

struct SliderText {
    const char* object;
    const char* name;
    const char* purpose;
    // What one step of the slider is worth in the unit below.
    double step;
    const char* unit;
};

// The first column is the object name in the form. A row whose slider is not found there is
// skipped.
const SliderText kSliders[] = {
    { "verticalSlider_A", "Attack", "Time to rise from silence to the peak", kMsPerStep, "ms" },
    { "verticalSlider_D", "Decay", "Time to fall from the peak to the sustain level", kMsPerStep,
        "ms" },
    { "verticalSlider_SL", "Sustain level",
        "Level held while the key is down, as a fraction of the peak", kLevelPerStep, "" },
    { "verticalSlider_R", "Release", "Time to fade out once the key is up", kMsPerStep, "ms" },
    { "verticalSlider_volume", "Volume", "Loudness of the sound, as a fraction of full scale",
        kLevelPerStep, "" },
};

} // namespace

// The controls are looked up by object name, so the window's form must be set up before this runs.
// ControlTips reads the names, purposes and descriptions set here and has to be made afterwards.
AccessibleControls::AccessibleControls(QWidget* window)
    : QObject(window)
{
    // The list of factories belongs to the process, not to one window. The static's initialiser
    // runs at the first construction only, however many windows follow.
    static const bool installed = [] {
        QAccessible::installFactory(scaledSliders);
        return true;
    }();
    Q_UNUSED(installed)

    for (const SliderText& s : kSliders) {
        auto* slider = window->findChild<QSlider*>(QLatin1String(s.object));
        if (!slider)
            continue;
        // Set before the query below: scaledSliders() tests for this property, and without it the
        // query would make Qt's own interface again.
        slider->setProperty(kStep, s.step);
        slider->setProperty(kUnit, QLatin1String(s.unit));
        slider->setProperty(kPurpose, QLatin1String(s.purpose));
        // Qt caches an interface per widget as soon as one of its events is
        // posted, even with no screen reader listening: the form's start
        // values already made Qt's own, in steps. The next query makes ours.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        // An interface that is already a ScaledSlider stays, as when none was cached and the query
        // has just made one.
        if (iface && !dynamic_cast<ScaledSlider*>(iface))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
        slider->setAccessibleName(QLatin1String(s.name));
        describe(slider);
        // The description holds the value, so each move writes it again; the call above covers the
        // start value, for which no signal comes. With the slider as context the connection ends
        // with it, and the lambda's pointer is not used after that.
        connect(slider, &QSlider::valueChanged, slider, [slider] { describe(slider); });
    }

    auto name = [window](const char* object, const char* name, const char* description) {
        if (QWidget* w = window->findChild<QWidget*>(QLatin1String(object))) {
            w->setAccessibleName(QLatin1String(name));
            w->setAccessibleDescription(QLatin1String(description));
        }
    };
    // On Linux a combo box's accessible name is its current text
    // ("Start Note 60 (C4)"), which says what it is.
    name("comboBox", "Start note",
        "The note of the lowest key; the octave keys of the computer keyboard move it");
    name("pushButton_Stop", "Stop", "Silences the sound at once (Esc)");
    name("pushButton_quit", "Quit", "Ends the program (Ctrl+Q)");
    name("customPlot", "Envelope plot",
        "The envelope the sliders give: amplitude from 0 to 1 over two seconds");
}

namespace {

// 50 steps of 10 ms give "500 ms". QString::number keeps six significant digits and drops trailing
// zeros, so a product a hair off 0.35 still reads "0.35".
QString inUnit(const QSlider* slider, int value)
{
    const QString number = QString::number(value * slider->property(kStep).toDouble());
    const QString unit = slider->property(kUnit).toString();
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

} // namespace

QString AccessibleControls::valueText(const QSlider* slider)
{
    return inUnit(slider, slider->value());
}

// The unit is written once, after the maximum: "10 to 1000 ms".
QString AccessibleControls::rangeText(const QSlider* slider)
{
    return QStringLiteral("%1 to %2")
        .arg(QString::number(slider->minimum() * slider->property(kStep).toDouble()),
            inUnit(slider, slider->maximum()));
}

QString AccessibleControls::purpose(const QSlider* slider)
{
    return slider->property(kPurpose).toString();
}

// Joins purpose and value, as in "Time to rise from silence to the peak: 500 ms".
void AccessibleControls::describe(QSlider* slider)
{
    slider->setAccessibleDescription(purpose(slider) + QStringLiteral(": ") + valueText(slider));
}
