#pragma once
// A fixture for the tests of the settings file: a temporary folder with the path of its
// Option.ini, and the file's bytes and the folder's entries to read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"

namespace vorsk::test {

class TOptionFileFixture : public testing::Test {
protected:
    // prefix names the temporary folder.
    explicit TOptionFileFixture(std::string_view prefix) : temp_(prefix) {}

    // Writes a file of the folder, Option.ini unless named otherwise.
    void WriteFile(const std::string& content, const std::string& name = "Option.ini") {
        WriteBytes(folder_ + name, content);
    }
    std::string ReadFile() const { return ReadBytes(path_); }
    // The names of the folder's entries, in the order the folder lists them.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TTempFolder temp_;
    const std::string folder_ = temp_.Folder();
    const std::string path_ = folder_ + "Option.ini";
};

}  // namespace vorsk::test
