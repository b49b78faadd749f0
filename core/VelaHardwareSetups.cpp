/*
 * Looks a setup name up in a fixed table; the match is exact and case-sensitive, and the returned
 * pointer stays valid while the program runs.
 */
#include "VelaHardwareSetups.h"

namespace {

constexpr VelaHardwareSetups::Preset presets[] = {
    {"Vela_DS620", "f1e7:5c04", "1452:8b01", 100, 6, 0},
    {"Vela_DS620ST", "f1e7:5c04", "1452:8b02", 100, 6, 0},
    {"Orla_CX", "f1e7:5cc3", "1343:0003", 200, 6, 1},
};

} // namespace

const VelaHardwareSetups::Preset* VelaHardwareSetups::find(const QString& name)
{
    for (const Preset& preset : presets) {
        if (name == QLatin1String(preset.name))
            return &preset;
    }
    return nullptr;
}
