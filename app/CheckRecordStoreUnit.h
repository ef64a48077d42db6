#pragma once
// The check of --check for the door lock record store: Client.mdb read without a change, or
// the shared PostgreSQL store reached, judged by what the settings in force keep in it.

#include "CheckReportUnit.h"

void CheckRecordStore(const TCheckInput& input, TCheckReport& check);
