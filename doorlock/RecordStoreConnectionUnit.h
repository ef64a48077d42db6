#pragma once
// TRecordStoreConnection: one Qt Sql (QSQLITE) connection to a record store file.
//
// A Qt Sql connection belongs to the thread that made it: create, use and destroy a
// TRecordStoreConnection on one thread. The file is opened read-write and existing only (a
// "file:" URI with mode=rw), never created; in WAL mode with synchronous=FULL, so that a
// commit has reached the disk when it returns, and with a busy timeout, so that a second
// reader of the file (a sqlite3 shell, a report) can coexist with the store.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>

// An error of the record store; what() is code-page text (the database's own message).
class TRecordStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a statement waits for a lock that another process holds on the file.
constexpr int RecordStoreBusyTimeoutMs = 5000;

// The statements of a schema text (statements separated by ";", "--" comment lines): the
// comment lines dropped, split at ";", blanks trimmed, empty ones left out.
QStringList SchemaStatements(const char* schema);

class TRecordStoreConnection {
public:
    // Registers a connection for fileName (native path); opens nothing.
    explicit TRecordStoreConnection(const std::string& fileName);
    // Closes the connection and unregisters it.
    ~TRecordStoreConnection();
    TRecordStoreConnection(const TRecordStoreConnection&) = delete;
    TRecordStoreConnection& operator=(const TRecordStoreConnection&) = delete;

    // Opens the file when it is not open yet and checks that it holds T_Room and
    // T_IssueCardRecord. Throws TRecordStoreError and stays closed when the file is missing,
    // not a database, read-only or without those tables.
    void Open();
    bool IsOpen() const { return open_; }

    // Runs one statement that has no parameters (transaction control, pragmas, schema).
    // Throws TRecordStoreError.
    void Execute(const QString& sql);

    // A statement object on this connection.
    QSqlQuery NewQuery() const;

    // Prepares sql on query; throws TRecordStoreError.
    static void Prepare(QSqlQuery& query, const QString& sql);
    // Runs a prepared query; throws TRecordStoreError.
    static void Run(QSqlQuery& query);

    // Creates fileName (mode 0600; refused when it exists) and the tables of schema
    // (statements separated by ";", "--" comment lines) in one transaction. A failure
    // removes the new file and throws TRecordStoreError.
    static void Create(const std::string& fileName, const char* schema);

private:
    QSqlDatabase Database() const;
    // Opens the file, existing only; throws TRecordStoreError.
    void OpenFile();
    void Close();

    QString name_;
    bool open_ = false;
};
