/*
 * Creates, checks and backs up a record store, and counts the lines of its rejected file. The
 * check of an SQLite file compares its columns with those of a database built in memory from the
 * program's own schema, over short-lived Qt connections. The backup uses the SQLite C API instead:
 * it makes the target file, copies the pages, checks the copy, closes it, syncs it and only then
 * reports success. Helpers pass a failure on as an error text or a TRecordStoreError, which ends
 * up in a TMaintenanceResult.
 */
#include "RecordStoreMaintenanceUnit.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "CodePageUnit.h"
#include "FileBytesUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreSchemaUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two attempts on a busy store.
constexpr std::chrono::milliseconds RetryPause{100};

// sqlite3_close refuses while a statement is still open, so a TStatement has to end before the
// TDatabase it was prepared on.
struct TCloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using TDatabase = std::unique_ptr<sqlite3, TCloseDatabase>;

struct TFinishStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TFinishStatement>;

std::string ErrnoText(int error) { return std::strerror(error); }

// OpenDatabase turns on extended codes, whose low byte is the primary code: SQLITE_BUSY_SNAPSHOT
// is 517, and 517 & 0xff gives 5, SQLITE_BUSY.
bool Busy(int code) {
    code &= 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Opens file with flags; on failure says why in error.
TDatabase OpenDatabase(const std::string& file, int flags, std::string& error) {
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    // SQLite may hand back a handle even when opening fails, and that one must be closed too, so
    // it gets its owner before the code is looked at.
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
    // A sound database yields the single row "ok"; otherwise the rows are findings, joined with ";
    // ".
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
        // The time is looked at only after a failed attempt, so even a zero wait gets one try, and
        // an error other than busy ends the loop at once. The limit can be passed by a pause and
        // the last attempt, since a sleep begins whenever time is left.
        if (!Busy(code) || Clock::now() - begin >= wait) break;
        std::this_thread::sleep_for(RetryPause);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    // The count has to be read before sqlite3_backup_finish, which frees the backup object.
    pages = sqlite3_backup_pagecount(backup);
    const int finished = sqlite3_backup_finish(backup);
    if (code == SQLITE_DONE && finished == SQLITE_OK) return true;
    // The step's code goes first, because finish does not report a busy step as an error.
    const int failure = code != SQLITE_DONE ? code : finished;
    error = Busy(failure) ? "the store stayed busy (locked by another program) for " +
                                std::to_string(waited.count()) + " ms"
                          : std::string(sqlite3_errstr(failure));
    return false;
}

// A new file's name is kept in its folder, so syncing the file alone could lose the name in a
// power cut. A target such as "copy.db" has no parent path, and "." is opened instead.
bool SyncFolderOf(const std::string& file) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const TFileDescriptor owner(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return owner.Get() >= 0 && fsync(owner.Get()) == 0;
}

bool SafeShellWord(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("_-./:@%+=,", c))
            return false;
    return true;
}

// Within single quotes a POSIX shell changes nothing, but a quote ends them, so it is written by
// closing, escaping and reopening: it's becomes 'it'\''s'. An empty text becomes '', so the
// argument does not vanish.
std::string ShellWord(const std::string& text) {
    if (SafeShellWord(text)) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The check of an SQLite file: connections of its own, opened read-only.

std::atomic<unsigned> ConnectionCount{0};

// SchemaFault walks this list for both sides of its comparison, so a table named here must also be
// created by RecordStoreSchema for expected.at(table) to find it.
const QStringList Tables = {QStringLiteral("T_Room"), QStringLiteral("T_IssueCardRecord")};

// One registered and opened QSQLITE connection, unregistered at the end.
class TCheckConnection {
public:
    // Qt keeps connections in a process-wide list, where adding a name again replaces the earlier
    // connection. The counter gives each object its own name, so checks on several threads do not
    // disturb each other.
    TCheckConnection(const QString& databaseName, const QString& options)
        : name_(QStringLiteral("RecordStoreCheck%1").arg(ConnectionCount.fetch_add(1))) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database.setDatabaseName(databaseName);
        database.setConnectOptions(options);
        if (!database.isValid())
            throw TRecordStoreError("QSQLITE: the SQLite driver is not available");
        if (!database.open())
            throw TRecordStoreError(QStringToCodePage(database.lastError().text()));
    }
    ~TCheckConnection() {
        {
            // removeDatabase needs the QSqlDatabase copies and queries of the connection gone
            // first, so this copy lives in a block that ends before the call.
            QSqlDatabase database = QSqlDatabase::database(name_, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    TCheckConnection(const TCheckConnection&) = delete;
    TCheckConnection& operator=(const TCheckConnection&) = delete;

    // The returned query still uses the connection, so it must be gone before this object is.
    QSqlQuery Run(const QString& sql) const {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (!query.exec(sql)) throw TRecordStoreError(QStringToCodePage(query.lastError().text()));
        return query;
    }

    // The columns of each table of Tables that exists.
    std::map<QString, QStringList> Columns() const {
        std::map<QString, QStringList> columns;
        for (const QString& table : Tables) {
            QSqlQuery query = Run(QStringLiteral("pragma table_info(%1)").arg(table));
            while (query.next()) columns[table] << query.value(1).toString();
        }
        return columns;
    }

private:
    QString name_;
};

// The columns the program's own schema gives each table, from a database in memory.
std::map<QString, QStringList> SchemaColumns() {
    // The database in memory vanishes with this connection, so its columns are read before the
    // return. Taking them from the executed schema leaves no second list to keep in step.
    TCheckConnection memory(QStringLiteral(":memory:"), QString());
    for (const QString& statement : SchemaStatements(RecordStoreSchema)) memory.Run(statement);
    return memory.Columns();
}

// "file:///path" with mode=ro, or immutable=1 while nobody writes it. The path is
// percent-encoded, so a "?" or "#" in a folder name stays part of the path.
QString ReadOnlyUri(const std::string& fileName) {
    std::error_code error;
    // immutable=1 makes SQLite skip locking and the write-ahead log, so it must not be used while
    // a log lies beside the file: the commits in it would go unseen.
    const bool logBeside = std::filesystem::exists(fileName + "-wal", error);
    return QUrl::fromLocalFile(QString::fromStdString(fileName)).toString(QUrl::FullyEncoded) +
           (logBeside ? QStringLiteral("?mode=ro") : QStringLiteral("?immutable=1"));
}

// What the existing file's tables lack against the program's schema (code-page text); empty
// when nothing.
std::string SchemaFault(const std::string& fileName) {
    try {
        const std::map<QString, QStringList> expected = SchemaColumns();
        TCheckConnection store(ReadOnlyUri(fileName),
                               QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
        // Reading the table list reads the file's header: a file that is not a database
        // fails here.
        store.Run(QStringLiteral("select count(*) from sqlite_master"));
        const std::map<QString, QStringList> actual = store.Columns();
        QStringList faults;
        for (const QString& table : Tables) {
            const auto found = actual.find(table);
            if (found == actual.end()) {
                faults << QStringLiteral("the table %1 is missing").arg(table);
                continue;
            }
            // Only the schema's columns are looked for, so extra ones pass, and case is ignored as
            // SQLite does for column names. If T_Room lacks A and B, the text is "the table T_Room
            // lacks the columns A, B".
            QStringList missing;
            for (const QString& column : expected.at(table))
                if (!found->second.contains(column, Qt::CaseInsensitive)) missing << column;
            if (!missing.isEmpty())
                faults << QStringLiteral("the table %1 lacks the column%2 %3")
                              .arg(table, missing.size() == 1 ? QString() : QStringLiteral("s"),
                                   missing.join(QStringLiteral(", ")));
        }
        return QStringToCodePage(faults.join(QStringLiteral("; ")));
    } catch (const TRecordStoreError& error) {
        return error.what();
    }
}

TMaintenanceResult Failed(std::string error) {
    TMaintenanceResult result;
    result.Error = std::move(error);
    return result;
}

TMaintenanceResult Succeeded() {
    TMaintenanceResult result;
    result.Ok = true;
    return result;
}

}  // namespace

TMaintenanceResult CreateRecordStore(const TRecordStoreLocation& location) {
    try {
        TRecordStoreConnection::Create(location, location.Kind == TRecordStoreKind::SQLite
                                                     ? RecordStoreSchema
                                                     : PostgreSqlRecordStoreSchema);
        return Succeeded();
    } catch (const std::exception& failure) {
        return Failed(failure.what());
    }
}

// For PostgreSQL scope plays no part: opening and closing a connection is the whole check. For
// SQLite, Presence stops once the file is found; otherwise the columns are compared and, if they
// are right, the access rights are tested.
TMaintenanceResult CheckRecordStore(const TRecordStoreLocation& location,
                                    TRecordStoreCheckScope scope) {
    if (location.Kind == TRecordStoreKind::PostgreSQL) {
        try {
            TRecordStoreConnection connection(location);
            connection.Open();
            connection.Close();
            return Succeeded();
        } catch (const std::exception& failure) {
            return Failed(failure.what());
        }
    }
    const std::string& file = location.FileName;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        // Missing is set in this branch alone, which tells an absent store from one with a fault.
        TMaintenanceResult result = Failed("there is no record store " + file);
        result.Missing = true;
        return result;
    }
    if (scope == TRecordStoreCheckScope::Presence) return Succeeded();
    std::string fault = SchemaFault(file);
    // The system's message in the code page, as the rest of the check's words.
    if (fault.empty() && ::access(file.c_str(), R_OK | W_OK) != 0)
        fault = "it cannot be written (" + Utf8ToCodePage(std::strerror(errno)) + ")";
    return fault.empty() ? Succeeded() : Failed(std::move(fault));
}

// Until the target is created a failure returns directly, as there is nothing to remove. After
// that it sets error and leaves copied false, so that it reaches the one cleanup near the end.
TMaintenanceResult BackupRecordStore(const TRecordStoreLocation& location,
                                     const std::string& target,
                                     const TRecordStoreBackup& settings) {
    TMaintenanceResult result;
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
    // Device and inode come from the descriptor, not the name, so they belong to the file made
    // here; the cleanup compares them before it removes anything.
    struct stat copyStatus {};
    fstat(copy.Get(), &copyStatus);
    // The umask may take more than the group's and others' bits.
    fchmod(copy.Get(), S_IRUSR | S_IWUSR);

    std::string error;
    bool copied = false;
    int64_t pages = 0;
    {
        // The block ends both connections before the sync below. Without the create flag SQLite
        // opens the file made above, whose zero length it takes as an empty database.
        TDatabase from = OpenDatabase(source, SQLITE_OPEN_READONLY, error);
        TDatabase to = from ? OpenDatabase(target, SQLITE_OPEN_READWRITE, error) : nullptr;
        if (to) {
            // SQLite waits up to 100 ms for a lock and CopyPages then sleeps 100 ms, so a store
            // locked throughout is tried roughly every 200 ms.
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
        // Closed by hand because the deleter drops the code that sqlite3_close returns; release()
        // keeps the handle from being closed twice. An earlier error keeps its text, as the
        // message changes only while copied is true.
        if (to && sqlite3_close(to.release()) != SQLITE_OK && copied) {
            copied = false;
            error = "the copy " + target + " could not be closed";
        }
    }
    // fsync works on the file, whichever descriptor wrote to it, so the one kept from the creation
    // also covers SQLite's pages. The folder follows once the contents are on the disk.
    if (copied && (fsync(copy.Get()) != 0 || !SyncFolderOf(target))) {
        error = "the copy " + target + " could not be written to the disk: " + ErrnoText(errno);
        copied = false;
    }
    if (!copied) {
        // Only the file made above: not one that took its name since.
        struct stat now {};
        // lstat looks at the name itself, so a symbolic link that took its place does not match
        // and stays.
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

// Empty parts are omitted and fall to libpq's defaults; the service goes in through PGSERVICE,
// which libpq reads. Host db1, port 5433, database store and target "/tmp/a b" give: pg_dump
// --host=db1 --port=5433 --format=custom --file='/tmp/a b' store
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

// The rejected file is read with the spool's own reader, and the lines it skipped are added to the
// records it made out: 3 records and 1 skipped line count as 4.
std::size_t RefusedRecordLines(const TRecordStoreLocation& location) {
    const TSpoolContents contents = TRecordSpool(location.RejectedFileName).Read();
    return contents.Records().size() + contents.SkippedLines;
}
