#pragma once
// Deletion of old daily logs ([SysOption] LogKeepDays). The daily log holds guests' personal
// data; a hotel may keep it only as long as it must.
//
// A daily log is a regular file named yyyymmdd.LOG (a real date) directly in the program
// folder; nothing else is ever touched. With keepDays N above 0, the logs of today and of
// the N days before today stay and older ones are deleted; 0 or less keeps every log.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DateTimeUnit.h"

class TLogFile;

// The names (not paths) of the daily logs in folder (ending in "/") that are older than
// keepDays days on the day of now, in name order. Empty when keepDays <= 0.
std::vector<std::string> OldDailyLogs(const std::string& folder, int32_t keepDays, TDateTime now);

// Deletes old daily logs at most once per day of the clock. Thread-safe.
class TLogRetention {
public:
    // log may be null; it receives one entry for each run that deleted or failed to delete.
    TLogRetention(std::string folder, int32_t keepDays, TLogFile* log);
    // Stops and joins the daily thread.
    ~TLogRetention();
    TLogRetention(const TLogRetention&) = delete;
    TLogRetention& operator=(const TLogRetention&) = delete;

    // Deletes the old logs when the day of now differs from the day of the last run (the
    // first call always runs). Returns the names deleted.
    std::vector<std::string> RunIfNewDay(TDateTime now);

    // Starts a thread that runs RunIfNewDay(Clock().Now()) at once and then every hour, so a
    // new day is noticed within the hour. Does nothing when keepDays <= 0.
    void StartDaily();

private:
    void DailyLoop();

    const std::string folder_;
    const int32_t keepDays_;
    TLogFile* const log_;
    std::mutex mutex_;  // guards lastDay_, stopping_
    int64_t lastDay_ = -1;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread thread_;
};
