#include "RecordStoreConnectionUnit.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "RecordStoreTextUnit.h"
#include "SharedLibraryUnit.h"

namespace {

std::atomic<unsigned> ConnectionCount{0};

[[noreturn]] void Fail(const QSqlError& error) {
    throw TRecordStoreError(QStringToCodePage(error.text()));
}

// A failed statement's error. QPSQL gives the SQLSTATE of an error the server answered with
// as the native code (QSQLITE gives SQLite's result code there, which is no SQLSTATE).
TRecordStoreError QueryError(const QSqlQuery& query) {
    const QSqlError error = query.lastError();
    std::string sqlState;
    int sqliteCode = 0;
    if (query.driver() != nullptr && query.driver()->dbmsType() == QSqlDriver::PostgreSQL)
        sqlState = error.nativeErrorCode().toStdString();
    else
        sqliteCode = error.nativeErrorCode().toInt() & 0xff;
    return TRecordStoreError(QStringToCodePage(error.text()), std::move(sqlState), sqliteCode);
}

[[noreturn]] void FailQuery(const QSqlQuery& query) { throw QueryError(query); }

// The socket of a QPSQL connection: libpq's PQsocket, from the libpq the driver has loaded
// (the program itself does not link it, so that a desk without the driver needs no libpq);
// -1 while the driver has no connection with a socket.
int PostgreSqlSocket(const QSqlDriver* driver) {
    using TSocketOf = int (*)(const void*);
    static std::atomic<TSocketOf> found{nullptr};
    TSocketOf socketOf = found.load();
    if (socketOf == nullptr) {
        // Loaded with the driver, which keeps it for good: the function stays valid once the
        // lookup's own reference is let go.
        const std::unique_ptr<TSharedLibrary> libpq =
            TSharedLibrary::IfLoaded("libpq", "libpq.so.5");
        if (!libpq) return -1;
        socketOf = reinterpret_cast<TSocketOf>(libpq->Find("PQsocket"));
        found.store(socketOf);
    }
    if (socketOf == nullptr || driver == nullptr) return -1;
    const QVariant handle = driver->handle();
    // libpq's PGconn is its struct pg_conn.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return -1;
    const void* connection = *static_cast<void* const*>(handle.data());
    return connection ? socketOf(connection) : -1;
}

int PostgreSqlSocket(const QSqlDatabase& database) { return PostgreSqlSocket(database.driver()); }

// "file:///path?mode=rw": read-write, existing only, through vfs when one is named. The path
// is percent-encoded, so a "?" or "#" in a folder name stays part of the path.
QString ExistingFileUri(const std::string& fileName, const std::string& vfs) {
    QString uri =
        QUrl::fromLocalFile(QString::fromStdString(fileName)).toString(QUrl::FullyEncoded) +
        QStringLiteral("?mode=rw");
    if (!vfs.empty()) uri += QStringLiteral("&vfs=") + QString::fromStdString(vfs);
    return uri;
}

// PostgreSQL's text holds no NUL character, and QPSQL, which writes the values into the
// statement, would cut the statement short at one: a record with such a byte (a PMS may
// send "&#0;") could then never be stored. Each becomes U+FFFD, the replacement character.
void ReplaceNulCharacters(QSqlQuery& query) {
    const QVariantList values = query.boundValues();
    for (qsizetype position = 0; position < values.size(); ++position) {
        const QVariant& value = values[position];
        if (value.typeId() != QMetaType::QString) continue;
        QString text = value.toString();
        if (!text.contains(QChar(u'\0'))) continue;
        text.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
        query.bindValue(static_cast<int>(position), text);
    }
}

}  // namespace

// Shuts a connection's socket down when a statement, or the connection's open, runs past its
// deadline, which makes libpq's wait for the answer end with an error; the connection is then
// of no further use and is closed by its owner. Arm and Disarm on the connection's thread; one
// thread of its own.
class TStatementWatch {
public:
    TStatementWatch() : thread_([this] { Loop(); }) {}
    ~TStatementWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    TStatementWatch(const TStatementWatch&) = delete;
    TStatementWatch& operator=(const TStatementWatch&) = delete;

    // A statement on socket, which stays the connection's until Disarm.
    void Arm(int socket, std::chrono::milliseconds limit) { Arm(socket, {}, limit); }
    // The connection's open: its socket exists only once libpq has connected, and the driver
    // then runs statements of its own before the open returns. findSocket (called on the
    // watch's thread, under its lock, only after the deadline, until it gives a socket or the
    // watch is disarmed) gives the socket of the connection or -1 while there is none.
    void ArmFinding(std::function<int()> findSocket, std::chrono::milliseconds limit) {
        Arm(-1, std::move(findSocket), limit);
    }
    // Whether the deadline passed while armed (and the socket, once there was one, was shut
    // down).
    bool Disarm() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        findSocket_ = nullptr;
        return fired_;
    }

private:
    void Arm(int socket, std::function<int()> findSocket, std::chrono::milliseconds limit) {
        {
            std::lock_guard lock(mutex_);
            socket_ = socket;
            findSocket_ = std::move(findSocket);
            deadline_ = std::chrono::steady_clock::now() + limit;
            armed_ = true;
            fired_ = false;
            ++generation_;
        }
        changed_.notify_all();
    }

    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || armed_; });
            if (stopping_) return;
            const unsigned generation = generation_;
            const auto ended = [&] { return stopping_ || !armed_ || generation_ != generation; };
            if (changed_.wait_until(lock, deadline_, ended)) continue;
            // Past the deadline: what still waits is cut off, now or as soon as the
            // connection has a socket (libpq's own connect time-out ends a connection
            // attempt that never gets one).
            fired_ = true;
            int socket = socket_;
            while (socket < 0 && findSocket_) {
                socket = findSocket_();
                if (socket >= 0) break;
                if (changed_.wait_for(lock, std::chrono::milliseconds(FindPauseMs), ended)) break;
            }
            if (ended()) continue;
            if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
            changed_.wait(lock, ended);
        }
    }

    static constexpr int FindPauseMs = 20;
    std::mutex mutex_;
    std::condition_variable changed_;
    int socket_ = -1;                                 // guarded by mutex_
    std::function<int()> findSocket_;                 // guarded by mutex_
    std::chrono::steady_clock::time_point deadline_;  // guarded by mutex_
    bool armed_ = false;                              // guarded by mutex_
    bool fired_ = false;                              // guarded by mutex_
    bool stopping_ = false;                           // guarded by mutex_
    unsigned generation_ = 0;                         // guarded by mutex_
    std::thread thread_;
};

std::string CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

bool RefusesValues(const TRecordStoreError& error) {
    if (error.SqliteCode != 0)
        return error.SqliteCode == SQLITE_ERROR || error.SqliteCode == SQLITE_CONSTRAINT ||
               error.SqliteCode == SQLITE_MISMATCH || error.SqliteCode == SQLITE_RANGE;
    return error.SqlState.size() == 5 &&
           (error.SqlState.starts_with("22") || error.SqlState.starts_with("23"));
}

QStringList SchemaStatements(const char* schema) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(schema).split(u'\n'))
        if (!line.trimmed().startsWith(QStringLiteral("--"))) lines << line;
    QStringList statements;
    for (const QString& part : lines.join(u'\n').split(u';')) {
        const QString statement = part.trimmed();
        if (!statement.isEmpty()) statements << statement;
    }
    return statements;
}

TRecordStoreConnection::TRecordStoreConnection(const std::string& fileName)
    : TRecordStoreConnection([&] {
          TRecordStoreLocation location;
          location.FileName = fileName;
          return location;
      }()) {}

TRecordStoreConnection::TRecordStoreConnection(const TRecordStoreLocation& location,
                                               TRecordStoreEnv& env)
    : name_(QStringLiteral("DoorlockRecords%1").arg(ConnectionCount.fetch_add(1))),
      kind_(location.Kind),
      description_(DescribeRecordStore(location)) {
    if (kind_ == TRecordStoreKind::SQLite) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database.setDatabaseName(ExistingFileUri(location.FileName, env.SqliteVfs()));
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                       .arg(RecordStoreBusyTimeoutMs));
        return;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
    // Host, database and user reach libpq quoted by the driver; the options below do not, so
    // the service name is checked before it joins them.
    if (!location.Host.empty()) database.setHostName(QString::fromStdString(location.Host));
    if (location.Port != 0) database.setPort(location.Port);
    if (!location.Database.empty())
        database.setDatabaseName(QString::fromStdString(location.Database));
    if (!location.User.empty()) database.setUserName(QString::fromStdString(location.User));
    QString options = QStringLiteral(
                          "connect_timeout=%1;keepalives=1;keepalives_idle=10;"
                          "keepalives_interval=3;keepalives_count=3;tcp_user_timeout=%2;"
                          "application_name=VorskPolice")
                          .arg(RecordStoreConnectSeconds)
                          .arg(RecordStoreConnectSeconds * 2500);
    serviceProblem_ = ServiceNameProblem(location.Service);
    if (!location.Service.empty() && serviceProblem_.empty())
        options += QStringLiteral(";service=") + QString::fromStdString(location.Service);
    database.setConnectOptions(options);
}

TRecordStoreConnection::~TRecordStoreConnection() {
    Close();
    watch_.reset();
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase TRecordStoreConnection::Database() const {
    return QSqlDatabase::database(name_, false);
}

void TRecordStoreConnection::Close() {
    // On PostgreSQL each kept statement is deallocated on the server as it goes: within the
    // statement limit too (the watch is disarmed before the socket is closed).
    const int socket = kind_ == TRecordStoreKind::PostgreSQL && open_ && pastDeadline_.empty()
                           ? PostgreSqlSocket(Database())
                           : -1;
    if (socket >= 0) {
        if (!watch_) watch_ = std::make_unique<TStatementWatch>();
        watch_->Arm(socket, std::chrono::milliseconds(statementLimitMs_));
    }
    statements_.clear();
    if (socket >= 0) watch_->Disarm();
    open_ = false;
    readOnly_ = false;
    pastDeadline_.clear();
    QSqlDatabase database = Database();
    database.close();
}

QString TRecordStoreConnection::BeginText() const {
    return kind_ == TRecordStoreKind::SQLite ? QStringLiteral("begin immediate")
                                             : QStringLiteral("begin");
}

void TRecordStoreConnection::OpenFile() {
    QSqlDatabase database = Database();
    if (!database.isValid())
        throw TRecordStoreError(kind_ == TRecordStoreKind::SQLite
                                    ? "QSQLITE: the SQLite driver is not available"
                                    : "QPSQL: the PostgreSQL driver is not available");
    if (!serviceProblem_.empty()) throw TRecordStoreError(serviceProblem_);
    // QPSQL runs statements of its own (the server's version, the client encoding, the date
    // style) as soon as libpq has connected, before the open returns: the open is watched
    // like a statement, its socket found once it exists. The watch reads the driver's
    // connection only past the deadline, by which libpq's connection attempt (bounded by its
    // connect_timeout, below our limit) has ended.
    const bool watched = kind_ == TRecordStoreKind::PostgreSQL;
    if (watched) {
        if (!watch_) watch_ = std::make_unique<TStatementWatch>();
        const QSqlDriver* driver = database.driver();
        watch_->ArmFinding([driver] { return PostgreSqlSocket(driver); },
                           std::chrono::milliseconds(statementLimitMs_));
    }
    const bool opened = database.open();
    if (watched && watch_->Disarm()) {
        // The driver's own statements failed, which its open does not report.
        database.close();
        TRecordStoreError error(description_ + " did not answer within " +
                                std::to_string(statementLimitMs_) + " ms of connecting");
        error.PastDeadline = true;
        if (deadlineHandler_) deadlineHandler_(error.what());
        throw error;
    }
    if (!opened) {
        const QSqlError error = database.lastError();
        database.close();
        if (kind_ == TRecordStoreKind::PostgreSQL)
            throw TRecordStoreError(description_ + ": " + QStringToCodePage(error.text()));
        Fail(error);
    }
    open_ = true;
}

int TRecordStoreConnection::StoreTableCount() {
    // On SQLite, reading the table list reads the file's header: a file that is not a
    // database fails here, before anything could change it. PostgreSQL keeps unquoted names
    // in lower case.
    // Kept like any statement, so that it is deallocated on the server within the limit.
    QSqlQuery& tables =
        Prepared(kind_ == TRecordStoreKind::SQLite
                     ? QStringLiteral("select count(*) from sqlite_master where type in ('table', "
                                      "'view') and name in ('T_Room', 'T_IssueCardRecord')")
                     : QStringLiteral("select count(*) from information_schema.tables where "
                                      "table_schema = current_schema() and table_name in "
                                      "('t_room', 't_issuecardrecord')"));
    Run(tables);
    const int count = tables.next() ? tables.value(0).toInt() : 0;
    tables.finish();
    return count;
}

void TRecordStoreConnection::Open() {
    if (IsOpen()) return;
    if (open_) Close();
    OpenFile();
    try {
        if (StoreTableCount() != 2)
            throw TRecordStoreError("the tables T_Room and T_IssueCardRecord are missing");
        if (kind_ == TRecordStoreKind::PostgreSQL) {
            Execute(
                QStringLiteral("set statement_timeout = %1").arg(RecordStoreStatementTimeoutMs));
            return;
        }
        // A file that may only be read opens without an error, and even takes a write
        // transaction: only SQLite's own flag tells.
        const QVariant handle = Database().driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
            sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
            readOnly_ = db != nullptr && sqlite3_db_readonly(db, "main") == 1;
        }
        if (!readOnly_) {
            Execute(QStringLiteral("pragma journal_mode=WAL"));
            Execute(QStringLiteral("pragma synchronous=FULL"));
        }
    } catch (...) {
        Close();
        throw;
    }
}

void TRecordStoreConnection::SetBusyTimeout(int milliseconds) {
    if (kind_ == TRecordStoreKind::SQLite)
        Execute(QStringLiteral("pragma busy_timeout = %1").arg(milliseconds));
}

void TRecordStoreConnection::Execute(const QString& sql) {
    // QPSQL prepares with an SQL PREPARE, which takes no transaction control: a plain
    // statement is one round trip there anyway.
    if (kind_ == TRecordStoreKind::PostgreSQL) {
        QSqlQuery query = NewQuery();
        RunWithinLimit(query, [&] { return query.exec(sql); });
        query.finish();
        return;
    }
    QSqlQuery& query = Prepared(sql);
    RunWithinLimit(query, [&] { return query.exec(); });
    query.finish();
}

QSqlQuery& TRecordStoreConnection::Prepared(const QString& sql) {
    const auto found = statements_.find(sql);
    if (found != statements_.end()) {
        found->second.finish();
        return found->second;
    }
    QSqlQuery query = NewQuery();
    Prepare(query, sql);
    return statements_.emplace(sql, std::move(query)).first->second;
}

void TRecordStoreConnection::ResetStatements() {
    for (auto& [sql, query] : statements_) query.finish();
}

void TRecordStoreConnection::RunWithinLimit(QSqlQuery& query, const std::function<bool()>& run) {
    if (kind_ != TRecordStoreKind::PostgreSQL) {
        if (!run()) FailQuery(query);
        return;
    }
    if (!pastDeadline_.empty()) {
        TRecordStoreError error(pastDeadline_);
        error.PastDeadline = true;
        throw error;
    }
    const int socket = PostgreSqlSocket(Database());
    if (socket >= 0) {
        if (!watch_) watch_ = std::make_unique<TStatementWatch>();
        watch_->Arm(socket, std::chrono::milliseconds(statementLimitMs_));
    }
    const bool succeeded = run();
    const bool fired = socket >= 0 && watch_->Disarm();
    if (succeeded && !fired) return;
    TRecordStoreError error = fired ? TRecordStoreError(description_ + " did not answer within " +
                                                        std::to_string(statementLimitMs_) + " ms")
                                    : QueryError(query);
    // 57014: cancelled, here by the server's statement_timeout.
    error.PastDeadline = fired || error.SqlState == "57014";
    if (error.PastDeadline) {
        pastDeadline_ = error.what();
        if (deadlineHandler_) deadlineHandler_(pastDeadline_);
    }
    if (!succeeded) throw error;
}

QSqlQuery TRecordStoreConnection::NewQuery() const { return QSqlQuery(Database()); }

void TRecordStoreConnection::Prepare(QSqlQuery& query, const QString& sql) {
    RunWithinLimit(query, [&] { return query.prepare(sql); });
}

void TRecordStoreConnection::Run(QSqlQuery& query) {
    if (query.driver() != nullptr && query.driver()->dbmsType() == QSqlDriver::PostgreSQL)
        ReplaceNulCharacters(query);
    RunWithinLimit(query, [&] { return query.exec(); });
}

void TRecordStoreConnection::Create(const std::string& fileName, const char* schema) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        throw TRecordStoreError(fileName + " exists already; it is left as it is");
    if (fd < 0) throw TRecordStoreError(fileName + ": " + std::strerror(errno));
    ::close(fd);
    try {
        TRecordStoreConnection connection(fileName);
        connection.OpenFile();
        connection.Execute(QStringLiteral("begin immediate"));
        for (const QString& statement : SchemaStatements(schema)) connection.Execute(statement);
        connection.Execute(QStringLiteral("commit"));
        connection.Execute(QStringLiteral("pragma journal_mode=WAL"));
    } catch (...) {
        ::unlink(fileName.c_str());
        throw;
    }
}

void TRecordStoreConnection::Create(const TRecordStoreLocation& location, const char* schema) {
    if (location.Kind == TRecordStoreKind::SQLite) {
        Create(location.FileName, schema);
        return;
    }
    TRecordStoreConnection connection(location);
    connection.OpenFile();
    if (connection.StoreTableCount() != 0)
        throw TRecordStoreError("T_Room or T_IssueCardRecord exists already in the " +
                                connection.description_ + "; it is left as it is");
    connection.Execute(QStringLiteral("begin"));
    try {
        for (const QString& statement : SchemaStatements(schema)) connection.Execute(statement);
        connection.Execute(QStringLiteral("commit"));
    } catch (...) {
        try {
            connection.Execute(QStringLiteral("rollback"));
        } catch (...) {
        }
        throw;
    }
}
