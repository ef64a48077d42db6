#pragma once
// The folder of the built programs and libVorsk.so: VORSK_BIN_DIR, or else the folder of
// the test program itself, which is built into the same folder.

#include <QString>

#include "ExecutableFolderUnit.h"

inline QString BinFolder() {
    QString folder = qEnvironmentVariable("VORSK_BIN_DIR");
    if (folder.isEmpty()) return ExecutableFolder();
    return folder.endsWith(u'/') ? folder : folder + u'/';
}
