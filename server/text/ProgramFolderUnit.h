#pragma once
// The folder of the running executable, found through /proc/self/exe. Every file the
// program reads or writes "next to the program" lives there.

#include <string>
#include <string_view>

// The folder, ending in "/", as it was when first asked for. Native path bytes.
std::string ProgramFolder();

// ProgramFolder() followed by name.
std::string ProgramFile(std::string_view name);
