#include "ProgramFolderUnit.h"

#include <filesystem>
#include <system_error>

namespace {

std::string FindProgramFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace

std::string ProgramFolder() {
    // The program's folder does not change while it runs; it is looked up once.
    static const std::string folder = FindProgramFolder();
    return folder;
}

std::string ProgramFile(std::string_view name) { return ProgramFolder().append(name); }
