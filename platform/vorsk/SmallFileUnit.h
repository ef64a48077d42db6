#pragma once
// Whole-file writes of the simulated reader (its reads: ReadSmallFile of FileBytesUnit.h).

#include <string>
#include <string_view>

// Makes the file at path hold exactly these bytes, readable and writable by its owner only
// (0600, whatever the umask), so that whoever opens the path at any moment finds either the
// old file or the new one, whole, never a short or mixed one. A file that already holds
// these bytes with that mode is left as it is; otherwise a new file is written beside it
// and renamed over it (never truncated in place), and no temporary file stays behind.
// False on any error; the old file then stays as it was.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes);
