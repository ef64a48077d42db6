/*
 * Checks that the reader library is bound from an absolute path and that anything else is refused
 * with a message naming the file. One test loads the real library and calls two of its functions.
 * The other feeds LoadError a table of bad paths and compares the exception texts, with the
 * program folder as the working folder meanwhile.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "ProgramFolderUnit.h"
#include "TempFolder.h"
#include "VorskLibraryUnit.h"

namespace {

// Turns the constructor's outcome into text for comparison. "(loaded)" matches none of the
// expected errors, so a path accepted by mistake fails its case; exceptions other than
// runtime_error pass through.
std::string LoadError(const std::string& path) {
    try {
        TVorskLibrary library(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(loaded)";
}

// Runs in the given folder for its lifetime.
class TWorkingFolder {
public:
    // The old folder is saved in the initialiser, before the body changes it, so the destructor
    // can go back.
    explicit TWorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~TWorkingFolder() { std::filesystem::current_path(previous_); }
    // A copy would set the working folder back a second time, at some later moment.
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(VorskLibrary, BindsTheReaderLibraryByItsAbsolutePath) {
    TVorskLibrary library(ProgramFile("libVorsk.so"));
    int32_t fixed = TVorskLibrary::SecondFixedInteger;
    EXPECT_EQ(library.UCommand1(TVorskLibrary::CloseCommand, 1, &fixed),
              TVorskLibrary::SuccessResult);
    // The first byte starts as x, so finding a NUL there proves that GetDep wrote its empty text.
    char buffer[TVorskLibrary::TextBufferSize] = {'x'};
    library.GetDep(buffer);  // no card read yet: empty text
    EXPECT_EQ(buffer[0], '\0');
}

// Each refusal names the file and says why. The relative paths would load without the
// check: the working folder is the program folder, where libVorsk.so lies.
TEST(VorskLibrary, RefusesWhatCannotBeTheReaderLibrary) {
    TTempFolder temp{"vorsk-library"};
    const std::string garbage = temp.File("libVorsk.so");
    WriteBytes(garbage, "not a library");
    const std::string missing = ProgramFile("no-such-folder/libVorsk.so");
    // Declared after temp and so destroyed before it: the process is back in its old working
    // folder by the time the temporary one goes.
    TWorkingFolder inProgramFolder(ProgramFolder());

    const struct {
        const char* name;
        std::string path;
        std::string error;
        bool whole;  // the whole text, else its start (the system's reason follows)
    } cases[] = {
        {"missing file", missing, "The reader library " + missing + " cannot be loaded: ", false},
        {"not a library", garbage, "The reader library " + garbage + " cannot be loaded: ", false},
        {"bare name", "libVorsk.so",
         "The reader library must be given by its absolute path: libVorsk.so", true},
        {"relative path", "./libVorsk.so",
         "The reader library must be given by its absolute path: ./libVorsk.so", true},
        {"empty path", "", "The reader library must be given by its absolute path: ", true},
        {"lacks a function", PARTIAL_VORSK_PATH,
         std::string("The reader library ") + PARTIAL_VORSK_PATH + " lacks the function GetSex",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = LoadError(c.path);
        // The loader's own reason varies between systems, so for those cases just the start, up to
        // the colon and space, is compared.
        if (c.whole)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
}

}  // namespace
