#pragma once
// TLogFile: the daily log next to the program, one file per day of program start.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "AdaptiveMutexUnit.h"
#include "FileBytesUnit.h"

class TLogFile {
public:
    // Stores the file's full path; opens nothing.
    explicit TLogFile(std::string fileName);

    // Appends "yyyy-mm-dd hh:mm:ss <text>\r\n" (code-page text, time from Clock()).
    // A file it creates is readable by its owner and group only (0640), whatever the umask.
    // The file stays open for appending between entries; before each entry the name is
    // looked up, and when it no longer leads to the open file (removed, or renamed away and
    // perhaps replaced, by someone else) the file of that name is opened again, or created.
    // Thread-safe: entries are serialised, each written whole in one append; the lock is
    // held for taking the time and appending (not for the look-up of the name), so entries
    // stand in the order of their stamps.
    // Never fails: I/O errors lose the entry quietly (the next entry tries the file again).
    void WriteLine(std::string_view text);
    // The same for several entries at once, in their order: all with one time stamp and in
    // one append, so that no other entry stands between them. Nothing for none.
    void WriteLines(std::span<const std::string> texts);

    const std::string& FileName() const { return fileName_; }

private:
    // Under mutex_: whether named (the name looked up, nothing when missing) is the open file.
    bool OpenFileIs(const std::optional<struct stat>& named) const;
    // Appends entries given as three parts each (its stamp, left empty, its text and its line
    // end) to the file of the name, opened again when it is no longer the open one; every
    // entry gets the one stamp taken under the lock. Never throws.
    void Append(std::span<iovec> parts);

    std::string fileName_;
    // Many threads' entries at once: adaptive, so that a waiter does not sleep for an append.
    TAdaptiveMutex mutex_;
    // Guarded by mutex_: the file open for appending, and its device and inode.
    std::optional<TFileDescriptor> file_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The log file for the given program folder (ending in "/") and the current day of Clock():
// folder + "yyyymmdd.LOG".
std::string DailyLogFileName(const std::string& folder);
