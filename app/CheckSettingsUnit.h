#pragma once
// The checks of --check that read the settings: Option.ini (every key in force and where it
// came from), the peer list, the log retention and Install.ini.

#include <cstdint>
#include <ostream>

#include "CheckReportUnit.h"

// The settings table of Option.ini on out, and its findings on check: a file that cannot be
// read, an unusable value (a problem for a key of mode, a note for another mode's).
void ReportOptionFile(const TSettingsReport& settings, int32_t mode, TCheckReport& check,
                      std::ostream& out);
void CheckPeers(const TCheckInput& input, TCheckReport& check);
void CheckLogKeepDays(const TCheckInput& input, TCheckReport& check);
void CheckInstallIni(const TCheckInput& input, TCheckReport& check);
