#pragma once
// The throwaway PostgreSQL server of the test run (scripts/test-postgresql.sh, started by the
// CTest fixture "postgresql"), and a fresh database in it per test.
//
// Tests that use it are built with `vorsk_add_test(... POSTGRESQL ...)`, which defines
// VORSK_POSTGRESQL_STATE and VORSK_POSTGRESQL_SCRIPT. Without a running server they fail
// with a message that says so; they never pass without one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace vorsk::test {

using TRows = std::vector<std::vector<std::string>>;

// The socket folder of the server of this build tree; empty when none runs.
inline std::string ServerHost(const std::string& state = VORSK_POSTGRESQL_STATE) {
    std::ifstream in(state + "/host");
    std::string host;
    std::getline(in, host);
    if (host.empty() || ::access((host + "/.s.PGSQL.5432").c_str(), F_OK) != 0) return {};
    return host;
}

inline const char* const NoServer =
    "the test PostgreSQL server is not running: it is started by the CTest fixture "
    "'postgresql' (scripts/test-postgresql.sh start " VORSK_POSTGRESQL_STATE
    "); run the tests through ctest, and see its output for why it did not start";

// A value as the tests compare it: NULL as "NULL", date-times as "yyyy-MM-dd HH:mm:ss.zzz",
// Booleans as "1" or "0", anything else as its text (UTF-8).
inline std::string ValueText(const QVariant& value) {
    if (value.isNull()) return "NULL";
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? "1" : "0";
    return value.toString().toStdString();
}

// Runs one statement on a connection of its own and gives the rows.
inline TRows Rows(const std::string& host, const std::string& database, const std::string& sql) {
    static std::atomic<int> count{0};
    const QString name = QStringLiteral("PostgreSqlInspector%1").arg(count.fetch_add(1));
    TRows rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QString::fromStdString(host));
        db.setDatabaseName(QString::fromStdString(database));
        db.setUserName(QStringLiteral("vorsk"));
        if (!db.open()) {
            ADD_FAILURE() << database << ": " << db.lastError().text().toStdString();
        } else {
            QSqlQuery query(db);
            if (!query.exec(QString::fromStdString(sql)))
                ADD_FAILURE() << sql << ": " << query.lastError().text().toStdString();
            while (query.isSelect() && query.next()) {
                std::vector<std::string>& row = rows.emplace_back();
                for (int i = 0; i < query.record().count(); ++i)
                    row.push_back(ValueText(query.value(i)));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// A database of its own in the test server, named after the process and a count, dropped at
// the end. Created empty; the store's tables come from CreateRecordStore.
class TTestDatabase {
public:
    explicit TTestDatabase(bool create = true) : host_(ServerHost()) {
        static std::atomic<int> count{0};
        name_ =
            "vorsk_test_" + std::to_string(::getpid()) + "_" + std::to_string(count.fetch_add(1));
        if (host_.empty()) {
            ADD_FAILURE() << NoServer;
            return;
        }
        if (create) Create();
    }
    ~TTestDatabase() {
        if (!host_.empty() && created_)
            Rows(host_, "postgres", "drop database if exists " + name_ + " with (force)");
    }
    TTestDatabase(const TTestDatabase&) = delete;
    TTestDatabase& operator=(const TTestDatabase&) = delete;

    void Create() {
        Rows(host_, "postgres", "create database " + name_);
        created_ = true;
    }
    void Drop() { Rows(host_, "postgres", "drop database if exists " + name_ + " with (force)"); }
    bool Available() const { return !host_.empty(); }
    const std::string& Host() const { return host_; }
    const std::string& Name() const { return name_; }
    TRows Query(const std::string& sql) const { return Rows(host_, name_, sql); }
    // The [RecordStore] section that points a program at this database.
    std::string OptionSection() const {
        return "[RecordStore]\r\nKind=PostgreSQL\r\nHost=" + host_ + "\r\nDatabase=" + name_ +
               "\r\nUser=vorsk\r\n";
    }

private:
    std::string host_;
    std::string name_;
    bool created_ = false;
};

// A PostgreSQL server of the test's own, for tests that stop it and start it again or that
// need few connection slots (maxConnections; 0 for the script's default), from construction
// to destruction, with one empty database "vorsk". Host() is empty when it did not start.
class TOwnServer {
public:
    explicit TOwnServer(int maxConnections = 0)
        : state_("vorsk-pg-state"),
          script_("VORSK_PG_CALLER=" + std::to_string(::getpid()) +
                  (maxConnections > 0
                       ? " VORSK_PG_MAX_CONNECTIONS=" + std::to_string(maxConnections)
                       : std::string()) +
                  " bash '" VORSK_POSTGRESQL_SCRIPT "' ") {
        if (!Run("start")) {
            ADD_FAILURE() << "the test's own PostgreSQL server did not start";
            return;
        }
        host_ = ServerHost(state_.Folder());
        if (!host_.empty()) Rows(host_, "postgres", "create database vorsk");
    }
    ~TOwnServer() { Run("stop"); }
    TOwnServer(const TOwnServer&) = delete;
    TOwnServer& operator=(const TOwnServer&) = delete;

    const std::string& Host() const { return host_; }
    // Stops the server at once, as a crash would; Resume starts it again with its data.
    bool Halt() { return Run("halt"); }
    bool Resume() { return Run("resume"); }
    // The [RecordStore] section that points a program at database "vorsk".
    std::string OptionSection() const {
        return "[RecordStore]\r\nKind=PostgreSQL\r\nHost=" + host_ +
               "\r\nDatabase=vorsk\r\nUser=vorsk\r\n";
    }

private:
    bool Run(const std::string& action) const {
        const std::string command = script_ + action + " '" + state_.Folder() + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    TTempFolder state_;
    std::string script_;
    std::string host_;
};

}  // namespace vorsk::test
