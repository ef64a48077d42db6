#pragma once
// Whole-file reads and writes of the simulated reader. Never blocks on a FIFO or device and
// never reads without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The bytes of a regular file of at most maxBytes bytes; nothing when the path names no
// such file or it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// Creates or replaces the file with exactly these bytes; false on any error.
bool WriteWholeFile(const std::string& path, std::string_view bytes);
