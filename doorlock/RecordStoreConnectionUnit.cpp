#include "RecordStoreConnectionUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSqlError>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "RecordStoreTextUnit.h"

namespace {

// Qt keeps connections in a process-wide list by name, and adding a name twice replaces the first.
// The counter gives each object its own name, from whichever thread it is made.
std::atomic<unsigned> ConnectionCount{0};

[[noreturn]] void Fail(const QSqlError& error) {
    throw TRecordStoreError(QStringToCodePage(error.text()));
}

// "file:///path?mode=rw": read-write, existing only. The path is percent-encoded, so a
// "?" or "#" in a folder name stays part of the path.
QString ExistingFileUri(const std::string& fileName) {
    return QUrl::fromLocalFile(QString::fromStdString(fileName)).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=rw");
}

}  // namespace

QStringList SchemaStatements(const char* schema) {
    QStringList lines;
    // Comment lines go before the split, so a ";" inside one cuts nothing. The split knows no SQL:
    // the schema must keep ";" out of string literals and trigger bodies.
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
    : name_(QStringLiteral("DoorlockRecords%1").arg(ConnectionCount.fetch_add(1))) {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    database.setDatabaseName(ExistingFileUri(fileName));
    database.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(RecordStoreBusyTimeoutMs));
}

TRecordStoreConnection::~TRecordStoreConnection() {
    Close();
    // Qt wants no handle on the connection left when it is removed; the one in Close has gone out
    // of scope by now.
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase TRecordStoreConnection::Database() const {
    // false stops Qt from opening a closed connection by itself, which would bypass open_ and the
    // checks in Open.
    return QSqlDatabase::database(name_, false);
}

void TRecordStoreConnection::Close() {
    open_ = false;
    QSqlDatabase database = Database();
    database.close();
}

void TRecordStoreConnection::OpenFile() {
    QSqlDatabase database = Database();
    if (!database.isValid()) throw TRecordStoreError("QSQLITE: the SQLite driver is not available");
    if (!database.open()) {
        // Copied before close, so that closing cannot replace the error to be reported.
        const QSqlError error = database.lastError();
        database.close();
        Fail(error);
    }
    open_ = true;
}

void TRecordStoreConnection::Open() {
    if (open_) return;
    OpenFile();
    try {
        // Reading the table list reads the file's header: a file that is not a database
        // fails here, before anything could change it.
        QSqlQuery tables = NewQuery();
        Prepare(tables,
                QStringLiteral("select count(*) from sqlite_master where type in ('table', 'view') "
                               "and name in ('T_Room', 'T_IssueCardRecord')"));
        Run(tables);
        if (!tables.next() || tables.value(0).toInt() != 2)
            throw TRecordStoreError("the tables T_Room and T_IssueCardRecord are missing");
        // Ends the read that the query still holds; SQLite does not switch to WAL inside a
        // transaction.
        tables.finish();
        Execute(QStringLiteral("pragma journal_mode=WAL"));
        Execute(QStringLiteral("pragma synchronous=FULL"));
        // A read-only file opens without an error; this write shows it.
        Execute(QStringLiteral("begin immediate"));
        Execute(QStringLiteral("rollback"));
    } catch (...) {
        // Resets open_, so the next Open starts over and repeats all the checks.
        Close();
        throw;
    }
}

void TRecordStoreConnection::Execute(const QString& sql) {
    QSqlQuery query = NewQuery();
    if (!query.exec(sql)) Fail(query.lastError());
    query.finish();
}

QSqlQuery TRecordStoreConnection::NewQuery() const { return QSqlQuery(Database()); }

void TRecordStoreConnection::Prepare(QSqlQuery& query, const QString& sql) {
    if (!query.prepare(sql)) Fail(query.lastError());
}

void TRecordStoreConnection::Run(QSqlQuery& query) {
    if (!query.exec()) Fail(query.lastError());
}

void TRecordStoreConnection::Create(const std::string& fileName, const char* schema) {
    // O_EXCL makes the existence check and the creation one step, so two runs at once cannot both
    // create the file.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        throw TRecordStoreError(fileName + " exists already; it is left as it is");
    if (fd < 0) throw TRecordStoreError(fileName + ": " + std::strerror(errno));
    ::close(fd);
    // Starts after the file was made here, so the unlink below cannot hit a file that existed
    // before. The connection lives inside the block and is closed before the unlink.
    try {
        TRecordStoreConnection connection(fileName);
        // Not Open, which would fail on the missing tables; SQLite takes the empty file as an
        // empty database.
        connection.OpenFile();
        connection.Execute(QStringLiteral("begin immediate"));
        for (const QString& statement : SchemaStatements(schema)) connection.Execute(statement);
        connection.Execute(QStringLiteral("commit"));
        // After the commit, since the journal mode cannot change to WAL within a transaction.
        connection.Execute(QStringLiteral("pragma journal_mode=WAL"));
    } catch (...) {
        ::unlink(fileName.c_str());
        throw;
    }
}
