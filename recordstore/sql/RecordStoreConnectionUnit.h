#pragma once
// TRecordStoreConnection: one Qt Sql connection to a record store: an SQLite file (QSQLITE)
// or a PostgreSQL database (QPSQL).
//
// A Qt Sql connection belongs to the thread that made it: create, use and destroy a
// TRecordStoreConnection on one thread.
//
// SQLite: the file is opened read-write and existing only (a "file:" URI with mode=rw), never
// created, through the VFS of the store's TRecordStoreEnv; in WAL mode with synchronous=FULL, so
// that a commit has reached the disk when it returns, and with a busy timeout, so that a second
// reader of the file (a sqlite3 shell, a report) can coexist with the store.
//
// PostgreSQL: libpq gives up a connection attempt after RecordStoreConnectSeconds, keeps
// TCP keepalives on and bounds unacknowledged writes, so a server that goes away is noticed
// within seconds. Each statement is bounded twice: by the server (statement_timeout,
// RecordStoreStatementTimeoutMs), and on our side by a deadline (RecordStoreStatementLimitMs
// unless SetStatementLimit says otherwise) after which a watch thread of the connection shuts
// its socket down, so that a server or network that takes the statement and never answers
// cannot hold the caller longer. The open is bounded the same way: libpq's connection
// attempt by its own time-out, and the statements the driver runs as soon as it has
// connected (before the open returns) by our deadline, the watch finding the new socket once
// it exists. A statement past either limit fails with PastDeadline set, the deadline handler
// is told, and every later statement fails at once until the connection is closed; an open
// past our deadline fails with PastDeadline set, the handler told, and leaves it closed. A
// commit returns once the server has made it durable (the server's own synchronous_commit).

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "RecordStoreEnvUnit.h"
#include "RecordStoreLocationUnit.h"

// An error of the record store; what() is code-page text (the database's own message).
// SqlState is PostgreSQL's five-character code for an error the server answered with;
// empty otherwise (SQLite, or no answer: the connection failed).
class TRecordStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    TRecordStoreError(const std::string& what, std::string sqlState, int sqliteCode = 0)
        : std::runtime_error(what), SqlState(std::move(sqlState)), SqliteCode(sqliteCode) {}

    std::string SqlState;
    // PostgreSQL: the statement ran past its time limit (the server's, or ours, when the
    // server did not answer at all).
    bool PastDeadline = false;
    // SQLite's result code of a failed statement (its primary part); 0 otherwise.
    int SqliteCode = 0;
};

// True for an error that refuses the statement itself: on PostgreSQL a data exception
// (SQLSTATE class 22) or a violated constraint (class 23); on SQLite a violated constraint, a
// type mismatch or a statement the file's schema does not allow (a trigger, a view, a
// dropped table). The same values would be refused again, whereas any other error (a lock,
// a full disk, a missing or read-only file, a server away) may pass once the store works.
bool RefusesValues(const TRecordStoreError& error);

// The message of the exception being handled (inside a catch block only).
std::string CurrentErrorText();

// How long a statement waits for a lock that another process holds on the file: short of
// 5 s, so that a new card whose write then goes to the spool is answered within 5 s.
constexpr int RecordStoreBusyTimeoutMs = 4500;
// How long a delivery of the spool waits for it: the requests behind it are waiting.
constexpr int DeliveryBusyTimeoutMs = 250;
// PostgreSQL: how long a connection attempt may take, and one statement: the server's limit,
// and ours, a little later, for a server that does not answer at all. Together they keep every
// request's wait for the store under 5 s: a statement past its limit makes the server away
// (TServerProbe), and what comes after it fails at once.
constexpr int RecordStoreConnectSeconds = 2;
constexpr int RecordStoreStatementTimeoutMs = 2000;
constexpr int RecordStoreStatementLimitMs = 2500;

// The statements of a schema text (statements separated by ";", "--" comment lines): the
// comment lines dropped, split at ";", blanks trimmed, empty ones left out.
QStringList SchemaStatements(const char* schema);

class TRecordStoreConnection {
public:
    // Registers a connection for the SQLite file fileName (native path); opens nothing.
    explicit TRecordStoreConnection(const std::string& fileName);
    // Registers a connection for location; opens nothing. env must outlive the connection.
    explicit TRecordStoreConnection(const TRecordStoreLocation& location,
                                    TRecordStoreEnv& env = DefaultRecordStoreEnv());
    // Closes the connection and unregisters it.
    ~TRecordStoreConnection();
    TRecordStoreConnection(const TRecordStoreConnection&) = delete;
    TRecordStoreConnection& operator=(const TRecordStoreConnection&) = delete;

    // Opens the store when it is not open yet and checks that it holds T_Room and
    // T_IssueCardRecord. Throws TRecordStoreError and stays closed when the file is missing,
    // not a database, read-only or without those tables, or the server cannot be reached.
    void Open();
    // Open, and no statement has run past its limit since (a connection that did is of no
    // further use: Open closes it and connects again).
    bool IsOpen() const { return open_ && pastDeadline_.empty(); }
    // SQLite: the file was opened, but only for reading (its permissions, a read-only file
    // system): reads work, every write fails. Open again to see whether that changed.
    bool ReadOnly() const { return readOnly_; }
    // Closes the connection; the next Open connects again (after a lost server connection).
    void Close();
    TRecordStoreKind Kind() const { return kind_; }
    // The statement that begins a write transaction ("begin immediate" on SQLite, which
    // takes the file's write lock at once; "begin" on PostgreSQL).
    QString BeginText() const;

    // SQLite: how long the next statements wait for a lock another process holds (nothing on
    // PostgreSQL). Throws TRecordStoreError.
    void SetBusyTimeout(int milliseconds);

    // Runs one statement that has no parameters (transaction control, pragmas, schema); on
    // SQLite prepared once (Prepared). Throws TRecordStoreError.
    void Execute(const QString& sql);

    // A statement object on this connection.
    QSqlQuery NewQuery() const;

    // sql prepared on this connection: prepared at its first use and kept (reset, its bound
    // values left to be replaced) until the connection closes, so that a re-opened connection
    // prepares it again. The reference stays valid until Close; throws TRecordStoreError.
    QSqlQuery& Prepared(const QString& sql);
    // Resets every kept statement, so that none holds a result (and on SQLite its read
    // snapshot) open between operations.
    void ResetStatements();

    // Prepares sql on a query of this connection (on PostgreSQL a statement of its own, which
    // may wait for a lock: within the statement limit); throws TRecordStoreError.
    void Prepare(QSqlQuery& query, const QString& sql);
    // Runs a prepared query of this connection, within the statement limit; throws
    // TRecordStoreError. On PostgreSQL, whose text holds no NUL character, each one in a
    // bound text is stored as U+FFFD.
    void Run(QSqlQuery& query);

    // PostgreSQL: our limit on each statement from now on (a room hold waits longer for
    // another desk than a store statement may take).
    void SetStatementLimit(int milliseconds) { statementLimitMs_ = milliseconds; }
    // Told (on the thread of the statement) when a statement ran past its limit.
    void SetDeadlineHandler(std::function<void(const std::string&)> handler) {
        deadlineHandler_ = std::move(handler);
    }

    // Creates fileName (mode 0600; refused when it exists) and the tables of schema
    // (statements separated by ";", "--" comment lines) in one transaction. A failure
    // removes the new file and throws TRecordStoreError.
    static void Create(const std::string& fileName, const char* schema);
    // The same for any location: for PostgreSQL creates the tables of schema in the database,
    // refused (TRecordStoreError) when T_Room or T_IssueCardRecord exists there already.
    static void Create(const TRecordStoreLocation& location, const char* schema);

private:
    QSqlDatabase Database() const;
    // Opens the file or connects, existing only; throws TRecordStoreError.
    void OpenFile();
    // How many of T_Room and T_IssueCardRecord the open store holds.
    int StoreTableCount();
    // Runs one statement (run gives whether it succeeded) within the statement limit; throws
    // TRecordStoreError.
    void RunWithinLimit(QSqlQuery& query, const std::function<bool()>& run);

    QString name_;
    std::map<QString, QSqlQuery> statements_;  // prepared on the open connection
    TRecordStoreKind kind_ = TRecordStoreKind::SQLite;
    std::string description_;
    std::string serviceProblem_;  // why the service name cannot be used; empty when it can
    bool open_ = false;
    bool readOnly_ = false;
    int statementLimitMs_ = RecordStoreStatementLimitMs;
    std::function<void(const std::string&)> deadlineHandler_;
    std::string pastDeadline_;  // why statements fail at once until the connection closes
    std::unique_ptr<class TStatementWatch> watch_;  // PostgreSQL, from the first open
};
