// The online backup of the record store on real SQLite files in a temporary folder: a
// consistent copy of a store with rows (also rows only in its -wal), made owner-only, never
// over an existing file, and nothing left behind when the copy fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "RecordStoreTestSupport.h"
#include "TempFolder.h"

using vorsk::recordstore_test::SqlRows;
using vorsk::recordstore_test::TRows;
using namespace std::chrono_literals;

namespace {

// A connection of the test's own that stays open (so the store's -wal is not checkpointed
// into the file while it is open), as the running server's is.
class TOpenConnection {
public:
    TOpenConnection(const std::string& file, const QString& name) : name_(name) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database.setDatabaseName(QString::fromStdString(file));
        EXPECT_TRUE(database.open()) << database.lastError().text().toStdString();
    }
    ~TOpenConnection() {
        QSqlDatabase::database(name_).close();
        QSqlDatabase::removeDatabase(name_);
    }
    TOpenConnection(const TOpenConnection&) = delete;
    TOpenConnection& operator=(const TOpenConnection&) = delete;

    void Execute(const std::string& sql) {
        QSqlQuery query(QSqlDatabase::database(name_));
        EXPECT_TRUE(query.exec(QString::fromStdString(sql)))
            << sql << ": " << query.lastError().text().toStdString();
    }

private:
    QString name_;
};

class RecordStoreBackupTest : public testing::Test {
protected:
    void SetUp() override {
        location_ = RecordStoreLocationIn(temp_.Folder());
        const TMaintenanceResult created = CreateRecordStore(location_);
        ASSERT_TRUE(created.Ok) << created.Error;
    }

    std::string Count(const std::string& file, const std::string& table) {
        const TRows rows = SqlRows(file, "select count(*) from " + table);
        return rows.empty() || rows[0].empty() ? "" : rows[0][0];
    }

    TTempFolder temp_{"vorsk-backup"};
    TRecordStoreLocation location_;
    const std::string copy_ = temp_.File("Client-copy.mdb");
};

// Every committed row is copied, also those the server's connection holds in the -wal;
// a transaction still open is not; the copy is one owner-only file that passes its check.
TEST_F(RecordStoreBackupTest, CopiesEveryCommittedRowIntoAnOwnerOnlyFile) {
    const mode_t savedMask = umask(0);
    {
        TOpenConnection server(location_.FileName, QStringLiteral("Server"));
        server.Execute("pragma wal_autocheckpoint=0");
        for (int i = 0; i < 300; ++i)
            server.Execute("insert into T_IssueCardRecord (RegisterId, CardNo, RoomNo) values ('R" +
                           std::to_string(i) + "', '" + std::to_string(5000 + i) + "', '0001" +
                           std::to_string(i) + "')");
        server.Execute("insert into T_Room values ('000107', '2024-03-01 14:00:00.000')");
        TOpenConnection other(location_.FileName, QStringLiteral("Other"));
        other.Execute("begin immediate");
        other.Execute("insert into T_Room values ('000999', '2024-03-02 14:00:00.000')");

        const TMaintenanceResult result = BackupRecordStore(location_, copy_);
        umask(savedMask);
        ASSERT_TRUE(result.Ok) << result.Error;
        EXPECT_GT(result.Pages, 1);
        other.Execute("rollback");
    }
    struct stat status {};
    ASSERT_EQ(stat(copy_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(copy_ + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(copy_ + "-journal"));

    EXPECT_EQ(Count(copy_, "T_IssueCardRecord"), "300");
    EXPECT_EQ(SqlRows(copy_, "select RoomNo, LastCheckInTime from T_Room"),
              (TRows{{"000107", "2024-03-01 14:00:00.000"}}));
    EXPECT_EQ(
        SqlRows(copy_, "select CardNo, RoomNo from T_IssueCardRecord where RegisterId='R299'"),
        (TRows{{"5299", "0001299"}}));
    EXPECT_EQ(SqlRows(copy_, "pragma integrity_check"), (TRows{{"ok"}}));
}

// A file at the copy's name is never replaced, whatever it is; the store is not read then.
TEST_F(RecordStoreBackupTest, RefusesAnExistingFileAndLeavesItAsItWas) {
    WriteBytes(copy_, "last night's backup");
    const std::string dangling = temp_.File("dangling.mdb");
    std::filesystem::create_symlink(temp_.File("nowhere.mdb"), dangling);
    for (const std::string& target : {copy_, dangling, location_.FileName}) {
        SCOPED_TRACE(target);
        const std::string before = ReadBytes(target);
        const TMaintenanceResult result = BackupRecordStore(location_, target);
        EXPECT_FALSE(result.Ok);
        EXPECT_NE(result.Error.find(target + " exists already"), std::string::npos) << result.Error;
        EXPECT_EQ(ReadBytes(target), before);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_FALSE(std::filesystem::exists(temp_.File("nowhere.mdb")));
}

// A store that cannot be copied leaves no copy behind, and the message says why.
TEST_F(RecordStoreBackupTest, ABadStoreLeavesNoCopy) {
    const struct {
        const char* name;
        std::string store;
        std::string expected;
    } cases[] = {
        {"missing", temp_.File("None.mdb"), "there is no record store " + temp_.File("None.mdb")},
        {"not a database", temp_.File("Text.mdb"), "file is not a database"},
        {"a folder", temp_.Folder(), "is not a file"},
        {"damaged", temp_.File("Damaged.mdb"),
         "the copy " + copy_ + " failed its integrity check: row 1 missing from index"},
    };
    WriteBytes(temp_.File("Text.mdb"), std::string(8192, 'x'));
    // A database whose index does not match its table: the pages copy, the check fails.
    {
        TOpenConnection damage(temp_.File("Damaged.mdb"), QStringLiteral("Damage"));
        for (const char* sql : {"create table T_Room (RoomNo text, LastCheckInTime text)",
                                "create index T_Room_Time on T_Room (RoomNo)",
                                "insert into T_Room values ('000101', '2024-03-01 14:00:00.000')",
                                "pragma writable_schema=on",
                                "update sqlite_master set sql='create index T_Room_Time on T_Room "
                                "(LastCheckInTime)' where name='T_Room_Time'"})
            damage.Execute(sql);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordStoreLocation location = location_;
        location.FileName = c.store;
        const TMaintenanceResult result = BackupRecordStore(location, copy_);
        EXPECT_FALSE(result.Ok);
        EXPECT_NE(result.Error.find(c.expected), std::string::npos) << result.Error;
        EXPECT_FALSE(std::filesystem::exists(copy_));
        EXPECT_FALSE(std::filesystem::exists(copy_ + "-journal"));
    }
    const TMaintenanceResult result =
        BackupRecordStore(location_, temp_.File("no-such-folder/copy.mdb"));
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Error.find("cannot be created"), std::string::npos) << result.Error;
}

// Another program's lock on the store is waited for, a bounded time: the copy is made when
// the lock ends in time, and given up (nothing left behind) when it does not.
TEST_F(RecordStoreBackupTest, WaitsABoundedTimeForALockedStore) {
    ASSERT_FALSE(SqlRows(location_.FileName, "pragma journal_mode=delete").empty());
    TOpenConnection other(location_.FileName, QStringLiteral("Locker"));
    other.Execute("begin exclusive");
    other.Execute("insert into T_Room values ('000101', '2024-03-01 14:00:00.000')");

    const TMaintenanceResult gaveUp =
        BackupRecordStore(location_, copy_, TRecordStoreBackup{300ms});
    EXPECT_FALSE(gaveUp.Ok);
    EXPECT_NE(gaveUp.Error.find("busy"), std::string::npos) << gaveUp.Error;
    EXPECT_FALSE(std::filesystem::exists(copy_));

    std::future<TMaintenanceResult> waiting = std::async(std::launch::async, [&] {
        return BackupRecordStore(location_, copy_, TRecordStoreBackup{20s});
    });
    EXPECT_EQ(waiting.wait_for(400ms), std::future_status::timeout);
    other.Execute("commit");
    const TMaintenanceResult result = waiting.get();
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(SqlRows(copy_, "select RoomNo from T_Room"), (TRows{{"000101"}}));
}

// A PostgreSQL store is not copied; the message gives the pg_dump command for it.
TEST_F(RecordStoreBackupTest, PostgreSqlStoreIsLeftToPgDump) {
    TRecordStoreLocation location = location_;
    location.Kind = TRecordStoreKind::PostgreSQL;
    location.Host = "db.hotel.lan";
    location.Port = 5433;
    location.User = "desk";
    location.Database = "vorsk";
    const TMaintenanceResult result = BackupRecordStore(location, copy_);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Error.find("pg_dump --host=db.hotel.lan --port=5433 --username=desk "
                                "--format=custom --file=" +
                                copy_ + " vorsk"),
              std::string::npos)
        << result.Error;
    EXPECT_FALSE(std::filesystem::exists(copy_));
}

TEST(PgDumpCommandTest, QuotesWhatTheShellWouldSplitOrExpand) {
    const struct {
        std::string host, database, user, service, target, expected;
    } cases[] = {
        {"", "", "", "", "/b/x.dump", "pg_dump --format=custom --file=/b/x.dump"},
        {"/run/postgresql", "front desk", "o'brien", "", "/b/x y.dump",
         "pg_dump --host=/run/postgresql --username='o'\\''brien' --format=custom "
         "--file='/b/x y.dump' 'front desk'"},
        {"", "vorsk", "", "hotel", "/b/$HOME.dump",
         "PGSERVICE=hotel pg_dump --format=custom --file='/b/$HOME.dump' vorsk"},
    };
    for (const auto& c : cases) {
        TRecordStoreLocation location;
        location.Kind = TRecordStoreKind::PostgreSQL;
        location.Host = c.host;
        location.Database = c.database;
        location.User = c.user;
        location.Service = c.service;
        EXPECT_EQ(PgDumpCommand(location, c.target), c.expected);
    }
}

}  // namespace
