#pragma once
// The police tests' names for the shared helpers: a temporary folder, files, and the daily
// log's entries (TempFolder.h, LogEntries.h).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "LogEntries.h"
#include "TempFolder.h"

namespace police_test {

using ::ReadBytes;
using ::TTempFolder;
using ::WriteBytes;

using vorsk::test::LogEntries;

}  // namespace police_test
