#include "ProgramFolderUnit.h"

#include <filesystem>
#include <system_error>

std::string ProgramFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string ProgramFile(std::string_view name) { return ProgramFolder().append(name); }
