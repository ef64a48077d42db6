/*
 * Compares a store file's tables and columns with those the program's own schema produces, and
 * words the differences as one text. RecordStoreFault first runs the schema in a memory database
 * to learn the expected columns, then opens the file read-only and reads its columns the same way.
 * Database errors travel as TRecordStoreError and become the returned text.
 */
#include "RecordStoreCheckUnit.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreSchemaUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// Gives each connection a name of its own, also across threads: Qt replaces a registered
// connection when its name is added again.
std::atomic<unsigned> ConnectionCount{0};

// Both the reading and the comparison go through this list, so its order is the order of the
// reported faults.
const QStringList Tables = {QStringLiteral("T_Room"), QStringLiteral("T_IssueCardRecord")};

// One registered and opened QSQLITE connection, unregistered at the end.
class TCheckConnection {
public:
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
            // The inner block ends this handle before removeDatabase, which expects no handle or
            // query of the connection to be left. The false keeps the lookup from opening it.
            QSqlDatabase database = QSqlDatabase::database(name_, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    TCheckConnection(const TCheckConnection&) = delete;
    TCheckConnection& operator=(const TCheckConnection&) = delete;

    // The returned query is still live on the connection, so it must be gone before the
    // TCheckConnection is destroyed.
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
    TCheckConnection memory(QStringLiteral(":memory:"), QString());
    for (const QString& statement : SchemaStatements(RecordStoreSchema)) memory.Run(statement);
    return memory.Columns();
}

// "file:///path" with mode=ro, or immutable=1 while nobody writes it. The path is
// percent-encoded, so a "?" or "#" in a folder name stays part of the path.
QString ReadOnlyUri(const std::string& fileName) {
    std::error_code error;
    const bool logBeside = std::filesystem::exists(fileName + "-wal", error);
    return QUrl::fromLocalFile(QString::fromStdString(fileName)).toString(QUrl::FullyEncoded) +
           (logBeside ? QStringLiteral("?mode=ro") : QStringLiteral("?immutable=1"));
}

}  // namespace

std::string RecordStoreFault(const std::string& fileName) {
    try {
        const std::map<QString, QStringList> expected = SchemaColumns();
        // Without QSQLITE_OPEN_URI the driver would take the whole URI as a plain file name.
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
            QStringList missing;
            // SQLite ignores case in column names, so the comparison does too. The at call relies
            // on the schema creating both tables; its out_of_range would not be caught below.
            for (const QString& column : expected.at(table))
                if (!found->second.contains(column, Qt::CaseInsensitive)) missing << column;
            if (!missing.isEmpty())
                faults << QStringLiteral("the table %1 lacks the column%2 %3")
                              .arg(table, missing.size() == 1 ? QString() : QStringLiteral("s"),
                                   missing.join(QStringLiteral(", ")));
        }
        // With no faults the joined text is empty, which is the answer for a usable store.
        return QStringToCodePage(faults.join(QStringLiteral("; ")));
    } catch (const TRecordStoreError& error) {
        return error.what();
    }
}
