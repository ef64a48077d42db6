/*
 * Loads and saves one text setting, the reader port name, and describes it for the settings table.
 * The same constants serve all three, so the described key and default are those really used.
 */
#include "OptionUnit.h"

#include "IniFileUnit.h"

namespace {

constexpr std::string_view Section = "DoorlockOption";
constexpr std::string_view PortNameKey = "PortName";
constexpr std::string_view DefaultPortName = "COM1";

}  // namespace

TSettingKey OptionPortNameKey() {
    return {Section,
            PortNameKey,
            TSettingKind::Text,
            0,
            DefaultPortName,
            true,
            "The ID card reader's port, chosen in the reader port options window.",
            TSettingReaders::PoliceMode};
}

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
    // A missing or unreadable file gives the default, not an error.
    PortName = TIniFile(FileName).ReadString(Section, PortNameKey, DefaultPortName);
}

void TOption::Save() {
    TIniFile file(FileName);
    file.WriteString(Section, PortNameKey, PortName);
}
