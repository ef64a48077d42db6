#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ProgramFolderUnit.h"
#include "VorskLibraryUnit.h"

namespace {

std::string LoadError(const std::string& path) {
    try {
        TVorskLibrary library(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(VorskLibrary, BindsTheReaderLibraryByItsAbsolutePath) {
    TVorskLibrary library(ProgramFile("libVorsk.so"));
    int32_t fixed = TVorskLibrary::SecondFixedInteger;
    EXPECT_EQ(library.UCommand1(TVorskLibrary::CloseCommand, 1, &fixed),
              TVorskLibrary::SuccessResult);
    char buffer[TVorskLibrary::TextBufferSize] = {'x'};
    library.GetDep(buffer);  // no card read yet: empty text
    EXPECT_EQ(buffer[0], '\0');
}

TEST(VorskLibrary, RefusesAMissingFileNamingIt) {
    const std::string missing = ProgramFile("no-such-folder/libVorsk.so");
    const std::string error = LoadError(missing);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
}

TEST(VorskLibrary, RefusesARelativePath) {
    EXPECT_NE(LoadError("libVorsk.so").find("libVorsk.so"), std::string::npos);
}

TEST(VorskLibrary, RefusesALibraryLackingAFunctionNamingIt) {
    const std::string error = LoadError(PARTIAL_VORSK_PATH);
    EXPECT_NE(error.find("GetSex"), std::string::npos) << error;
    EXPECT_NE(error.find(PARTIAL_VORSK_PATH), std::string::npos) << error;
}

}  // namespace
