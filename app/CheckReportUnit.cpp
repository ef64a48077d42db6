/*
 * Looks up mode names and settings for the checks, falling back to a default where nothing
 * matches.
 */
#include "CheckReportUnit.h"

#include "InterfaceModeUnit.h"

const char* CheckedModeName(int32_t mode) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(mode);
    return (info ? info : InterfaceModeInfo(PoliceInterfaceMode))->Name;
}

// The first key with this name wins, whatever its section. Its value in force must begin with a
// number, or std::stoi throws.
int32_t IntegerInForce(const TSettingsReport& settings, std::string_view name) {
    for (const TSettingReport& key : settings.Keys)
        if (key.Key.Name == name) return std::stoi(key.InForce);
    return 0;
}

const TSettingReport* KeyReport(const TSettingsReport& settings, std::string_view name) {
    for (const TSettingReport& key : settings.Keys)
        if (key.Key.Name == name) return &key;
    return nullptr;
}
