/*
 * Derives paths from the target of the /proc/self/exe link, falling back to the working directory
 * when the link cannot be read.
 */
#include "ExecutableFolderUnit.h"

#include <QFile>
#include <filesystem>

QString ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return QStringLiteral("./");
    QString folder = QFile::decodeName(exe.parent_path().native().c_str());
    // A parent folder of "/" already ends in the slash.
    if (!folder.endsWith(u'/')) folder += u'/';
    return folder;
}

QString DefaultCardPathBase() { return ExecutableFolder() + QStringLiteral("tt"); }
