// SPDX-License-Identifier: GPL-3.0-or-later
// The LV2 UI descriptor of the instrument's Qt 5 UI: its only exported
// symbol. The host hands the UI the control ports' values and the notify
// port's voice positions (atom:eventTransfer); the UI hands back the values
// its sliders set.
#include "plugin/envelopeview.h"
#include "plugin/ports.h"

#include <QPointer>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>

namespace {

using namespace PluginPorts;

struct Ui {
    LV2_URID eventTransfer;
    LV2_URID object;
    LV2_URID voicesType;
    LV2_URID positions;
    LV2_URID vector;
    LV2_URID floatType;
    // The host may have deleted the widget with its own window first.
    QPointer<EnvelopeView> view;
};

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
    LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
    const LV2_Feature* const* features)
{
    if (!pluginUri || std::strcmp(pluginUri, kPluginUri) != 0)
        return nullptr;
    LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; i++)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!map)
        return nullptr;
    const auto urid = [map](const char* uri) { return map->map(map->handle, uri); };
    auto* ui = new Ui { urid(LV2_ATOM__eventTransfer), urid(LV2_ATOM__Object), urid(kVoicesUri),
        urid(kPositionsUri), urid(LV2_ATOM__Vector), urid(LV2_ATOM__Float), nullptr };
    ui->view = new EnvelopeView([write, controller](std::uint32_t port, float value) {
        if (write)
            write(controller, port, sizeof value, 0, &value);
    });
    *widget = ui->view;
    return ui;
}

void cleanup(LV2UI_Handle handle)
{
    auto* ui = static_cast<Ui*>(handle);
    delete ui->view;
    delete ui;
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* data)
{
    auto* ui = static_cast<Ui*>(handle);
    if (!ui->view)
        return;
    if (format == 0 && size == sizeof(float)) {
        ui->view->setControl(port, *static_cast<const float*>(data));
        return;
    }
    if (port != Notify || format != ui->eventTransfer || size < sizeof(LV2_Atom))
        return;
    // The notify port's object: a vector of stage and level pairs.
    const auto* atom = static_cast<const LV2_Atom*>(data);
    if (lv2_atom_total_size(atom) > size || atom->type != ui->object
        || atom->size < sizeof(LV2_Atom_Object_Body))
        return;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype != ui->voicesType)
        return;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, ui->positions, &value, 0);
    if (!value || value->type != ui->vector || value->size < sizeof(LV2_Atom_Vector_Body))
        return;
    const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(value);
    if (vector->body.child_type != ui->floatType || vector->body.child_size != sizeof(float))
        return;
    const auto count = (value->size - sizeof(LV2_Atom_Vector_Body)) / sizeof(float);
    ui->view->setPositions(reinterpret_cast<const float*>(vector + 1), int(count / 2));
}

const LV2UI_Descriptor descriptor = {
    kUiUri,
    instantiate,
    cleanup,
    portEvent,
    nullptr,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
