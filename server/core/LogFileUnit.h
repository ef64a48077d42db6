#pragma once
// TLogFile: the daily log next to the program, one file per day of program start.

#include <mutex>
#include <string>
#include <string_view>

class TLogFile {
public:
    // Stores the file's full path; opens nothing.
    explicit TLogFile(std::string fileName);

    // Appends "yyyy-mm-dd hh:mm:ss <text>\r\n" (code-page text, time from Clock()).
    // A file it creates is readable by its owner and group only (0640), whatever the umask.
    // Opens, appends and closes the file for every entry. Thread-safe: entries are
    // serialised, each written whole in one append; the lock is held for taking the time
    // and appending only, so entries stand in the order of their stamps. Never fails: I/O
    // errors lose the entry quietly.
    void WriteLine(std::string_view text);

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    std::mutex mutex_;
};

// The log file for the given program folder (ending in "/") and the current day of Clock():
// folder + "yyyymmdd.LOG".
std::string DailyLogFileName(const std::string& folder);
