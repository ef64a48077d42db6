/*
 * Copies an SQLite record store into a new file through SQLite's online backup interface; for any
 * other kind of store it copies nothing and answers with a pg_dump command line to run instead.
 * BackupRecordStore leads: it checks the source, creates the target, copies and checks the pages
 * over two connections, closes them, and syncs the result to the disk before it sets Ok. The
 * helpers below report failure by their return value or an error text, to which it adds the path
 * concerned. A failure once the target exists takes the target away again.
 */
#include "RecordStoreBackupUnit.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "FileBytesUnit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two attempts on a busy store.
constexpr std::chrono::milliseconds RetryPause{100};

// Drops the result of sqlite3_close, so a close whose failure matters has to be made by hand on a
// released handle.
struct TCloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using TDatabase = std::unique_ptr<sqlite3, TCloseDatabase>;

struct TFinishStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TFinishStatement>;

std::string ErrnoText(int error) { return std::strerror(error); }

// Extended codes keep their primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
// which is SQLITE_BUSY.
bool Busy(int code) {
    code &= 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Opens file with flags; on failure says why in error.
TDatabase OpenDatabase(const std::string& file, int flags, std::string& error) {
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    // Owned before the code is looked at, since a failed open usually leaves a handle that must be
    // closed too. The handle is null only when SQLite had no memory for it, hence the
    // sqlite3_errstr fallback.
    TDatabase database(handle);
    if (code != SQLITE_OK) {
        error = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
        return nullptr;
    }
    sqlite3_extended_result_codes(handle, 1);
    return database;
}

// Empty when "pragma integrity_check" says ok; otherwise its findings (or the error).
std::string IntegrityProblems(sqlite3* database) {
    sqlite3_stmt* handle = nullptr;
    if (sqlite3_prepare_v2(database, "pragma integrity_check", -1, &handle, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(database);
    TStatement statement(handle);
    std::string findings;
    int code;
    // A sound database gives the single row "ok", a damaged one a row for each problem; two rows
    // "a" and "b" come back as "a; b".
    while ((code = sqlite3_step(handle)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle, 0));
        if (!findings.empty()) findings += "; ";
        findings += text ? text : "";
    }
    if (code != SQLITE_DONE) return sqlite3_errmsg(database);
    return findings == "ok" ? std::string() : findings;
}

// Copies every page of source into destination in one read transaction, retrying while
// the source is busy, for wait at most. False with error set when it cannot.
bool CopyPages(sqlite3* source, sqlite3* destination, std::chrono::milliseconds wait,
               int64_t& pages, std::string& error) {
    const Clock::time_point begin = Clock::now();
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) {
        error = sqlite3_errmsg(destination);
        return false;
    }
    int code;
    // All pages in one step: a copy in pieces starts over whenever the server writes.
    while ((code = sqlite3_backup_step(backup, -1)) != SQLITE_DONE) {
        // The time is checked after an attempt, so at least one is made even with a wait of 0, and
        // the total may run past wait. With a wait of 250 ms and attempts that each block for 100
        // ms, the second ends at about 300 ms and is the last.
        if (!Busy(code) || Clock::now() - begin >= wait) break;
        std::this_thread::sleep_for(RetryPause);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    // Read before sqlite3_backup_finish, which frees the backup object.
    pages = sqlite3_backup_pagecount(backup);
    const int finished = sqlite3_backup_finish(backup);
    if (code == SQLITE_DONE && finished == SQLITE_OK) return true;
    // The step's code goes first, because sqlite3_backup_finish returns SQLITE_OK after a step
    // that was merely busy.
    const int failure = code != SQLITE_DONE ? code : finished;
    error = Busy(failure) ? "the store stayed busy (locked by another program) for " +
                                std::to_string(waited.count()) + " ms"
                          : std::string(sqlite3_errstr(failure));
    return false;
}

// A new file's name is lasting only once its folder is synced as well. A bare name such as
// "copy.db" has an empty parent path, which stands for the current folder.
bool SyncFolderOf(const std::string& file) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const TFileDescriptor owner(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return owner.Get() >= 0 && fsync(owner.Get()) == 0;
}

// False for an empty text, so that ShellWord writes '' and the argument does not vanish from the
// command.
bool SafeShellWord(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("_-./:@%+=,", c))
            return false;
    return true;
}

// Within single quotes only the quote itself needs care: it's becomes 'it'\''s'.
std::string ShellWord(const std::string& text) {
    if (SafeShellWord(text)) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

TRecordStoreBackupResult BackupRecordStore(const TRecordStoreLocation& location,
                                           const std::string& target,
                                           const TRecordStoreBackup& settings) {
    TRecordStoreBackupResult result;
    if (location.Kind != TRecordStoreKind::SQLite) {
        result.Error =
            "the record store is the " + DescribeRecordStore(location) +
            ", which is not copied here; take its backup with pg_dump, for example:\n  " +
            PgDumpCommand(location, target);
        return result;
    }
    const std::string& source = location.FileName;
    struct stat sourceStatus {};
    if (stat(source.c_str(), &sourceStatus) != 0) {
        result.Error = errno == ENOENT ? "there is no record store " + source
                                       : "the record store " + source + ": " + ErrnoText(errno);
        return result;
    }
    if (!S_ISREG(sourceStatus.st_mode)) {
        result.Error = "the record store " + source + " is not a file";
        return result;
    }

    // The copy's file first, so that nothing is read when it cannot be made.
    TFileDescriptor copy(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
    if (copy.Get() < 0) {
        result.Error = errno == EEXIST
                           ? target + " exists already; a backup is made into a new file"
                           : target + " cannot be created: " + ErrnoText(errno);
        return result;
    }
    struct stat copyStatus {};
    fstat(copy.Get(), &copyStatus);
    // The umask may take more than the group's and others' bits.
    fchmod(copy.Get(), S_IRUSR | S_IWUSR);

    std::string error;
    bool copied = false;
    int64_t pages = 0;
    {
        TDatabase from = OpenDatabase(source, SQLITE_OPEN_READONLY, error);
        TDatabase to = from ? OpenDatabase(target, SQLITE_OPEN_READWRITE, error) : nullptr;
        if (to) {
            // Each attempt of CopyPages may wait this long for a lock on the source before it
            // reports busy.
            sqlite3_busy_timeout(from.get(), static_cast<int>(RetryPause.count()));
            copied = CopyPages(from.get(), to.get(), settings.BusyWait, pages, error);
            if (!copied) error = "the record store " + source + " could not be copied: " + error;
        } else if (!from) {
            error = "the record store " + source + " cannot be opened: " + error;
        } else {
            error = target + " cannot be opened as a database: " + error;
        }
        if (copied) {
            const std::string problems = IntegrityProblems(to.get());
            if (!problems.empty()) {
                copied = false;
                error = "the copy " + target + " failed its integrity check: " + problems;
            }
        }
        // Closed by hand for the result, which the deleter would drop. The close runs after a
        // failed copy too, but then the earlier error is kept.
        if (to && sqlite3_close(to.release()) != SQLITE_OK && copied) {
            copied = false;
            error = "the copy " + target + " could not be closed";
        }
    }
    // Both connections are closed by now, so SQLite has written all it will; copy refers to the
    // same file, and its fsync covers those pages.
    if (copied && (fsync(copy.Get()) != 0 || !SyncFolderOf(target))) {
        error = "the copy " + target + " could not be written to the disk: " + ErrnoText(errno);
        copied = false;
    }
    if (!copied) {
        // Only the file made above: not one that took its name since.
        struct stat now {};
        if (lstat(target.c_str(), &now) == 0 && now.st_dev == copyStatus.st_dev &&
            now.st_ino == copyStatus.st_ino)
            unlink(target.c_str());
        result.Error = error;
        return result;
    }
    result.Ok = true;
    result.Pages = pages;
    return result;
}

// Empty parts and a port of 0 are left out, for pg_dump or the service to settle. Host "db1", port
// 5433, database "hotel" and target "a b.dump" give: pg_dump --host=db1 --port=5433
// --format=custom --file='a b.dump' hotel
std::string PgDumpCommand(const TRecordStoreLocation& location, const std::string& target) {
    std::string command;
    if (!location.Service.empty()) command += "PGSERVICE=" + ShellWord(location.Service) + " ";
    command += "pg_dump";
    if (!location.Host.empty()) command += " --host=" + ShellWord(location.Host);
    if (location.Port != 0) command += " --port=" + std::to_string(location.Port);
    if (!location.User.empty()) command += " --username=" + ShellWord(location.User);
    command += " --format=custom --file=" + ShellWord(target);
    if (!location.Database.empty()) command.append(" ").append(ShellWord(location.Database));
    return command;
}
