/*
 * Builds a read-only report of the settings in force. ReportSettings opens Option.ini once, then
 * passes each key from the two option tables through ReportKey, which looks it up, records where
 * the value comes from and renders it as text according to its kind. Passwords go through
 * PasswordForm, so the report carries a description and not the stored text. File-level facts are
 * gathered last, from a separate lookup and a look at the first bytes.
 */
#include "SettingsReportUnit.h"

#include <fstream>

#include "IniFileUnit.h"
#include "OptionUnit.h"
#include "PasswordUnit.h"

namespace {

// Never yields Unusable: a lookup cannot tell whether the text parses, so ReportKey sets that
// origin itself.
TValueOrigin OriginOf(TIniSource source) {
    switch (source) {
        case TIniSource::Key:
            return TValueOrigin::File;
        case TIniSource::NoFile:
            return TValueOrigin::NoFile;
        case TIniSource::Unreadable:
            return TValueOrigin::Unreadable;
        case TIniSource::NoSection:
            return TValueOrigin::NoSection;
        case TIniSource::NoKey:
            break;
    }
    return TValueOrigin::NoKey;
}

std::string PasswordForm(const std::string& stored, bool fromFile) {
    if (fromFile)
        return IsPasswordHash(stored) ? "(a salted hash)"
                                      : "(plain text: stored as a hash at the next change)";
    if (IsPasswordHash(stored)) return "(the installation default from Install.ini)";
    if (stored == UnreadableDefaultPassword) return "(none: Install.ini cannot be read)";
    return stored.empty() ? "(empty: no installation default is set)"
                          : "(plain installation default)";
}

TSettingReport ReportKey(const TIniFile& file, const TSettingKey& key, const std::string& folder) {
    TSettingReport report{key, {}, TValueOrigin::NoFile, {}};
    const TIniLookup found = file.Lookup(key.Section, key.Name);
    report.Origin = OriginOf(found.Source);
    const bool fromFile = found.Source == TIniSource::Key;
    switch (key.Kind) {
        case TSettingKind::Password:
            // The installation default is fetched only when the file has no value for the key.
            report.InForce = PasswordForm(
                fromFile ? found.Value : InstallationDefaultPassword(folder), fromFile);
            break;
        case TSettingKind::Text:
            report.InForce = fromFile ? found.Value : std::string(key.TextDefault);
            // A Kind written empty is the default store too.
            if (report.InForce.empty()) report.InForce = std::string(key.TextDefault);
            break;
        case TSettingKind::Integer:
        case TSettingKind::Boolean: {
            std::optional<int32_t> number;
            if (fromFile) number = ParseProfileInteger(found.Value);
            // Replaces the File origin, because value_or below then puts the default in force.
            if (fromFile && !number) report.Origin = TValueOrigin::Unusable;
            int32_t value = number.value_or(key.Default);
            if (key.Kind == TSettingKind::Boolean) value = value != 0 ? 1 : 0;
            report.InForce = std::to_string(value);
            // Compared as text after normalising: a Boolean whose text parses as 5 is in force as
            // "1", so FileText keeps "5".
            if (fromFile && found.Value != report.InForce) report.FileText = found.Value;
            break;
        }
    }
    return report;
}

}  // namespace

TSettingsReport ReportSettings(const std::string& folder) {
    TSettingsReport report;
    report.FileName = folder + "Option.ini";
    const TIniFile file(report.FileName);

    std::vector<TSettingKey> keys = SysOptionKeyList();
    keys.push_back(OptionPortNameKey());
    for (const TSettingKey& key : keys) report.Keys.push_back(ReportKey(file, key, folder));

    const TIniLookup any = file.Lookup("", "");
    report.FileExists = any.Source != TIniSource::NoFile;
    report.ReadError = any.Source == TIniSource::Unreadable ? any.Error : 0;
    if (report.FileExists && report.ReadError == 0) {
        std::ifstream in(report.FileName, std::ios::binary);
        char start[3] = {};
        // A file shorter than three bytes fails the read, which leaves the flag false.
        report.ByteOrderMark =
            in.read(start, 3) && start[0] == '\xEF' && start[1] == '\xBB' && start[2] == '\xBF';
    }
    return report;
}
