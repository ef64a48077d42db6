/*
 * Builds the text of a sample settings file from the program's own key descriptions, so names,
 * meanings and defaults are not typed a second time here. It gathers the keys, then their distinct
 * sections, then walks the whole key list once per section. The result is only returned; no file
 * is touched.
 */
#include "OptionSampleUnit.h"

#include <vector>

#include "OptionUnit.h"
#include "SysOptionUnit.h"

namespace {

constexpr const char* LineEnd = "\r\n";

// Boolean defaults come out as numbers such as 1, because ReadBool takes a word like "true" as
// unusable.
std::string DefaultText(const TSettingKey& key) {
    switch (key.Kind) {
        case TSettingKind::Integer:
        case TSettingKind::Boolean:
            return std::to_string(key.Default);
        case TSettingKind::Text:
        case TSettingKind::Password:
            break;
    }
    return std::string(key.TextDefault);
}

}  // namespace

std::string OptionSampleText() {
    std::vector<TSettingKey> keys = SysOptionKeyList();
    keys.push_back(OptionPortNameKey());

    std::string text;
    for (const char* line :
         {"; Option.ini: the settings of VorskPolice, next to the program. Copy this file to",
          "; Option.ini and remove the \";\" in front of a key to set it; each key shows its",
          "; default. Everything after \"=\" is the value: a comment may not follow a value on",
          "; its line. \"VorskPolice --check\" shows the values in force and where each comes",
          "; from. Changes take effect at the next start."})
        text += std::string(line) + LineEnd;

    // Sections in the order their first key appears in the table.
    std::vector<std::string_view> sections;
    for (const TSettingKey& key : keys) {
        bool known = false;
        // The linear search keeps first-appearance order, which a sorted set would lose. Keys in
        // sections A, B, A give A, B, with both A keys under one header.
        for (std::string_view section : sections) known = known || section == key.Section;
        if (!known) sections.push_back(key.Section);
    }
    for (std::string_view section : sections) {
        text += LineEnd;
        // The header is not commented out, so a key freed of its ";" already stands in its
        // section.
        text.append("[").append(section).append("]").append(LineEnd);
        for (const TSettingKey& key : keys) {
            if (key.Section != section) continue;
            text += "; " + std::string(key.Meaning) + LineEnd;
            // The password is never set by hand: its line has no value to take over.
            if (key.Kind == TSettingKind::Password)
                text += "; " + std::string(key.Name) + " is written by the program" + LineEnd;
            else
                text += "; " + std::string(key.Name) + "=" + DefaultText(key) + LineEnd;
        }
    }
    return text;
}
