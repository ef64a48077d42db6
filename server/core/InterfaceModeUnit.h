#pragma once
// What each interface mode shows and where it listens.

#include <cstdint>
#include <string>

class TSysOption;

struct TInterfaceModeInfo {
    const char* Title;      // UTF-8 literal: window and application title
    const char* StartLine;  // UTF-8 literal: start line of the log view
    int32_t TSysOption::*PortNo;
};

// The table row of mode 1, 2 or 3; null for any other mode.
const TInterfaceModeInfo* InterfaceModeInfo(int32_t mode);

// The stop line, the same in every mode (UTF-8 literal).
extern const char* const StopLine;
