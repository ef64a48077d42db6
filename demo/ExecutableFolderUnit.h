#pragma once
// The folder of the running executable, found through /proc/self/exe. The reader library
// and the files it leaves after a read live there.

#include <QString>

// The folder, ending in "/".
QString ExecutableFolder();

// Where the reader library is told to leave a card's files: ExecutableFolder() + "tt",
// giving "tt.txt" and "tt.bmp" next to the program.
QString DefaultCardPathBase();
