#pragma once
// What the simulated device drivers share: the reading of their settings files (blanks,
// names without regard to letter case), their own files in the program folder (replaced
// whole, journals appended to), the local time for the journals, and the cutting of a GBK
// text into a host buffer. Texts are converted by the program's one code page module
// (CodePageUnit.h), which a driver links with this unit. No Qt, no process-wide state; every
// function is safe on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace driver_support {

// The text without the blanks (space, tab, carriage return) at either end.
std::string_view Trim(std::string_view text);

// True when both are the same but for the letter case of ASCII letters.
bool SameIgnoringCase(std::string_view left, std::string_view right);

// Writes bytes to a new owner-only file beside path, syncs it, renames it over path and syncs
// the folder. False when any step fails; path then stays as it was and no new file is left.
bool ReplaceFile(const std::string& path, std::string_view bytes);

// Appends line and a line end to path, created owner-only; never follows a symbolic link.
// Errors are dropped: a journal never stops a call.
void AppendLine(const std::string& path, std::string_view line);

// The local time now as "yyyy-MM-dd HH:mm:ss.zzz".
std::string NowText();

// Copies GBK text into a host buffer of size bytes, NUL-terminated, cut before a character
// that does not fit whole. Writes nothing into a buffer of no bytes.
void CopyGbk(std::string_view gbk, char* buffer, std::size_t size);

// A UTF-8 message into a host's message buffer: as GBK, cut as CopyGbk cuts.
void PutMessage(const std::string& utf8, char* buffer, std::size_t size);

// What a driver's entry checks first: the host speaks the driver's own interface version and
// names its program folder. Otherwise puts "<library> serves ABI version <served> only" into
// the host's message buffer and returns false.
bool HostIsServed(std::uint32_t hostVersion, std::uint32_t servedVersion, const char* programFolder,
                  const char* library, char* message, std::size_t size);

}  // namespace driver_support
