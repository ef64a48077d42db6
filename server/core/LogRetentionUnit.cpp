/*
 * Finds daily logs by the date in their names and deletes those past the keeping time.
 * OldDailyLogs only selects names; RunIfNewDay calls it, unlinks the files and reports to the log.
 * The daily thread calls RunIfNewDay every hour, and the stored last day turns all but the first
 * call of a day into a quick return. One mutex guards that day and the stop flag, and it is not
 * held while files are deleted.
 */
#include "LogRetentionUnit.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "LogFileUnit.h"

namespace {

// The day number of a name yyyymmdd.LOG, or nothing for any other name.
std::optional<int64_t> DayOfLogName(const std::string& name) {
    // The exact length and the digit check below make std::stoi safe from throwing on the three
    // parts.
    if (name.size() != 12 || name.compare(8, 4, ".LOG") != 0) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    TDateTimeParts parts;
    parts.Year = std::stoi(name.substr(0, 4));
    parts.Month = std::stoi(name.substr(4, 2));
    parts.Day = std::stoi(name.substr(6, 2));
    if (parts.Year < 1900 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1 || parts.Day > 31)
        return std::nullopt;
    const TDateTime date = EncodeDateTime(parts);
    // A date that does not exist does not come back from encoding and decoding with the same
    // parts, so the comparison rejects it.
    const TDateTimeParts back = DecodeDateTime(date);
    if (back.Year != parts.Year || back.Month != parts.Month || back.Day != parts.Day)
        return std::nullopt;  // 20230230 and the like
    return static_cast<int64_t>(std::floor(date));
}

}  // namespace

std::vector<std::string> OldDailyLogs(const std::string& folder, int32_t keepDays, TDateTime now) {
    std::vector<std::string> names;
    if (keepDays <= 0) return names;
    const int64_t today = static_cast<int64_t>(std::floor(now));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::optional<int64_t> day = DayOfLogName(name);
        // With keepDays 7 and today 45000, day 44993 stays (difference 7) and 44992 is listed (8).
        // A log dated in the future gives a negative difference and stays.
        if (!day || today - *day <= keepDays) continue;
        struct stat status {};
        // lstat does not follow links, so a symbolic link with a log's name is skipped, as is a
        // directory.
        if (::lstat((folder + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Names of fixed width sort by date, so the first is the oldest
    // log.
    std::sort(names.begin(), names.end());
    return names;
}

TLogRetention::TLogRetention(std::string folder, int32_t keepDays, TLogFile* log)
    : folder_(std::move(folder)), keepDays_(keepDays), log_(log) {}

TLogRetention::~TLogRetention() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The flag is set under the mutex before this call, so the waiting thread cannot miss the
    // stop. The join must end before the members the thread uses are destroyed.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> TLogRetention::RunIfNewDay(TDateTime now) {
    const int64_t today = static_cast<int64_t>(std::floor(now));
    {
        std::lock_guard lock(mutex_);
        if (today == lastDay_) return {};
        // The day is taken before the deletion starts, so a second caller on the same day returns
        // at once. A file that could not be deleted waits for the next day's run.
        lastDay_ = today;
    }
    std::vector<std::string> deleted;
    std::string failed;
    for (const std::string& name : OldDailyLogs(folder_, keepDays_, now)) {
        if (::unlink((folder_ + name).c_str()) == 0)
            deleted.push_back(name);
        else if (failed.empty())
            failed = name + ": " + std::strerror(errno);
    }
    if (log_ && !deleted.empty())
        log_->WriteLine("LogKeepDays=" + std::to_string(keepDays_) + ": deleted " +
                        std::to_string(deleted.size()) + " daily log(s), " + deleted.front() +
                        (deleted.size() > 1 ? " to " + deleted.back() : std::string()));
    if (log_ && !failed.empty())
        log_->WriteLine("LogKeepDays=" + std::to_string(keepDays_) + ": could not delete " +
                        failed);
    return deleted;
}

void TLogRetention::StartDaily() {
    if (keepDays_ <= 0 || thread_.joinable()) return;
    thread_ = std::thread([this] { DailyLoop(); });
}

void TLogRetention::DailyLoop() {
    for (;;) {
        RunIfNewDay(Clock().Now());
        // Locked only after RunIfNewDay has returned, because that method takes the same
        // non-recursive mutex. The wait releases it, and the predicate ignores spurious wake-ups.
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; })) return;
    }
}
