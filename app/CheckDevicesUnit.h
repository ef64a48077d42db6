#pragma once
// The checks of --check for the mode's device: the police interface's reader library (and
// the reader it names), the door lock and member card drivers, each opened as at a start but
// for a scratch folder of its own.

#include "CheckReportUnit.h"

void CheckReaderLibrary(const TCheckInput& input, TCheckReport& check);
void CheckDoorlockDriver(const TCheckInput& input, TCheckReport& check);
void CheckMemberDriver(const TCheckInput& input, TCheckReport& check);
