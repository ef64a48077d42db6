// Option.sample.ini against the settings table: the file the build put next to the programs
// is the one made from the table, it shows every key the program reads with its default and
// a line of meaning, in the key's own section, and nothing else; taken over line by line it
// is an Option.ini that gives every key from the file, each at its default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OptionSampleUnit.h"
#include "OptionUnit.h"
#include "SettingsReportUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

namespace {

std::vector<TSettingKey> TableKeys() {
    std::vector<TSettingKey> keys = SysOptionKeyList();
    keys.push_back(OptionPortNameKey());
    return keys;
}

std::string DefaultOf(const TSettingKey& key) {
    return key.Kind == TSettingKind::Text ? std::string(key.TextDefault)
                                          : std::to_string(key.Default);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "not a CR LF line: " << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(OptionSampleTest, TheBuiltFileIsTheOneMadeFromTheTable) {
    const char* bin = std::getenv("VORSK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(ReadBytes((std::filesystem::path(bin) / "Option.sample.ini").string()),
              OptionSampleText());
}

TEST(OptionSampleTest, EveryKeyOfTheTableWithItsDefaultAndMeaningInItsSection) {
    // What the file shows: section -> the key lines after their meaning lines, in order.
    std::map<std::string, std::vector<std::string>> shown;
    std::string section;
    std::string meaning;
    for (const std::string& line : Lines(OptionSampleText())) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            EXPECT_EQ(shown.count(section), 0u) << "section twice: " << section;
            shown[section];
            meaning.clear();
            continue;
        }
        if (section.empty() || line.empty()) continue;
        ASSERT_EQ(line.rfind("; ", 0), 0u) << "a line that sets something: " << line;
        const std::string body = line.substr(2);
        const bool keyLine = body.find('=') != std::string::npos && body.find(' ') > body.find('=');
        const bool passwordLine = body == "Password is written by the program";
        if (keyLine || passwordLine) {
            EXPECT_FALSE(meaning.empty()) << "no line of meaning before " << body;
            shown[section].push_back(body + " | " + meaning);
            meaning.clear();
        } else {
            meaning = body;
        }
    }

    std::map<std::string, std::vector<std::string>> expected;
    for (const TSettingKey& key : TableKeys()) {
        ASSERT_FALSE(key.Meaning.empty()) << key.Name << " has no meaning in the table";
        const std::string line = key.Kind == TSettingKind::Password
                                     ? std::string(key.Name) + " is written by the program"
                                     : std::string(key.Name) + "=" + DefaultOf(key);
        expected[std::string(key.Section)].push_back(line + " | " + std::string(key.Meaning));
    }
    EXPECT_EQ(shown, expected);
}

// Every key line taken over as it stands: each key then comes from the file at its default
// (the password, which has no value line, keeps the installation's).
TEST(OptionSampleTest, TakenOverLineByLineItGivesEveryDefaultFromTheFile) {
    std::string option;
    for (const std::string& line : Lines(OptionSampleText())) {
        const bool keyLine = line.rfind("; ", 0) == 0 && line.find('=') != std::string::npos &&
                             line.find(' ', 2) > line.find('=');
        option += (keyLine ? line.substr(2) : line) + "\r\n";
    }
    TTempFolder folder("vorsk-sample");
    WriteBytes(folder.File("Option.ini"), option);
    const TSettingsReport report = ReportSettings(folder.Folder());
    ASSERT_EQ(report.Keys.size(), TableKeys().size());
    for (const TSettingReport& key : report.Keys) {
        SCOPED_TRACE(std::string(key.Key.Name));
        if (key.Key.Kind == TSettingKind::Password) {
            EXPECT_EQ(key.Origin, TValueOrigin::NoKey);
            continue;
        }
        EXPECT_EQ(key.Origin, TValueOrigin::File);
        EXPECT_EQ(key.InForce, DefaultOf(key.Key));
    }
}

}  // namespace
