#include "CheckReportUnit.h"

const char* CheckedModeName(int32_t mode) {
    switch (mode) {
        case DoorlockInterfaceMode:
            return "door lock";
        case MemberInterfaceMode:
            return "member card";
        default:
            return "police";
    }
}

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
