// SPDX-License-Identifier: GPL-3.0-or-later
// The LV2 descriptor of the instrument: its only exported symbol.
#include "plugin/ports.h"
#include "plugin/synthplugin.h"

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

namespace {

// Adapts the C callbacks of LV2 to SynthPlugin: the handle given to the host is the object itself,
// which instantiate() creates, the other callbacks cast back and cleanup() deletes.
LV2_Handle instantiate(
    const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; i++)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
    // Without the URID map no event type can be recognised. The negated test also turns down a NaN
    // rate.
    if (!map || !(rate > 0))
        return nullptr;
    // The caller is a C interface, so running out of memory is reported as a null handle instead
    // of an exception.
    try {
        return new SynthPlugin(rate, map);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void connectPort(LV2_Handle instance, uint32_t port, void* data)
{
    static_cast<SynthPlugin*>(instance)->connect(port, data);
}

void activate(LV2_Handle instance)
{
    static_cast<SynthPlugin*>(instance)->activate();
}

void run(LV2_Handle instance, uint32_t frames)
{
    static_cast<SynthPlugin*>(instance)->run(frames);
}

void cleanup(LV2_Handle instance)
{
    delete static_cast<SynthPlugin*>(instance);
}

const void* extensionData(const char*)
{
    return nullptr;
}

// The null entry is deactivate, which is optional in LV2.
const LV2_Descriptor descriptor = {
    PluginPorts::kPluginUri,
    instantiate,
    connectPort,
    activate,
    run,
    nullptr,
    cleanup,
    extensionData,
};

} // namespace

// Hosts count up from 0 until they get null.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
