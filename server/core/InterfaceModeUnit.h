#pragma once
// What each interface mode shows and where it listens.

#include <cstdint>
#include <string>

#include "SysOptionUnit.h"

struct TInterfaceModeInfo {
    const char* Name;       // "door lock", "police" or "member card", as reports name the mode
    const char* Title;      // UTF-8 literal: window and application title
    const char* StartLine;  // UTF-8 literal: start line of the log view
    int32_t TSysOption::*PortNo;
    const char* ServiceName;  // the systemd unit that runs this mode as a service
    TSettingReaders Readers;  // the keys of Option.ini that this mode alone reads
};

// Whether the interface of this mode reads the key: a key of every mode, or one of its own.
bool ModeReadsKey(int32_t mode, const TSettingKey& key);

// The table row of mode 1, 2 or 3; null for any other mode.
const TInterfaceModeInfo* InterfaceModeInfo(int32_t mode);

// What a window or a second server that finds its port in use adds to the bind message:
// the mode's service may hold it. Empty for a mode without a table row.
std::string PortHeldByServiceText(int32_t mode);

// The stop line, the same in every mode (UTF-8 literal).
extern const char* const StopLine;
