// Where the record store lives, as Option.ini's [RecordStore] gives it: the kind and its
// defaults, the PostgreSQL values, and a service name that could smuggle connection options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

namespace {

TEST(RecordStoreLocationTest, TheSettingsGiveTheKindAndTheConnection) {
    struct TCase {
        const char* ini;
        TRecordStoreKind kind;
        const char* described;
    };
    const std::vector<TCase> cases = {
        {"", TRecordStoreKind::SQLite, "SQLite database <folder>Client.mdb"},
        {"[RecordStore]\r\nKind=postgresql\r\nHost=db.hotel.lan\r\nPort=5433\r\n"
         "Database=vorsk\r\nUser=desk\r\n",
         TRecordStoreKind::PostgreSQL, "PostgreSQL database vorsk on db.hotel.lan:5433 as desk"},
        {"[RecordStore]\r\nKind=PostgreSQL\r\nService=vorsk\r\n", TRecordStoreKind::PostgreSQL,
         "PostgreSQL database (service vorsk)"},
        // Not a kind the program knows: the default, as for any unusable value.
        {"[RecordStore]\r\nKind=Postgres\r\nHost=db\r\n", TRecordStoreKind::SQLite,
         "SQLite database <folder>Client.mdb"},
        {"[RecordStore]\r\nKind=SQLITE\r\nPort=abc\r\n", TRecordStoreKind::SQLite,
         "SQLite database <folder>Client.mdb"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ini);
        TTempFolder folder;
        WriteBytes(folder.File("Option.ini"), c.ini);
        TSysOption options(folder.File("Option.ini"));
        options.Load();
        const TRecordStoreLocation location = RecordStoreLocationOf(options, folder.Folder());
        EXPECT_EQ(location.Kind, c.kind);
        EXPECT_EQ(location.FileName, folder.File("Client.mdb"));
        EXPECT_EQ(location.SpoolFileName, folder.File("IssueCardRecords.spool"));
        EXPECT_EQ(location.RejectedFileName, folder.File("IssueCardRecords.rejected"));
        std::string described = c.described;
        if (const size_t at = described.find("<folder>"); at != std::string::npos)
            described.replace(at, 8, folder.Folder());
        EXPECT_EQ(DescribeRecordStore(location), described);
    }
}

// The service name joins libpq's connection text unquoted: anything but a plain name is
// refused before a connection is tried, and said so in the log.
TEST(RecordStoreLocationTest, AServiceNameThatCouldAddOptionsIsRefused) {
    for (const char* name : {"vorsk", "vorsk_2.desk-a"}) EXPECT_EQ(ServiceNameProblem(name), "");
    for (const char* name : {"x host=evil", "x'", "a;b", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(ServiceNameProblem(name), "");
        TTempFolder folder;
        TLogFile log(folder.File("test.LOG"));
        TRecordStoreLocation location = RecordStoreLocationIn(folder.Folder());
        location.Kind = TRecordStoreKind::PostgreSQL;
        location.Service = name;
        EXPECT_NE(CheckRecordStore(location).Error.find("may hold only letters"),
                  std::string::npos);
        const TMaintenanceResult created = CreateRecordStore(location);
        EXPECT_FALSE(created.Ok);
        EXPECT_NE(created.Error.find("may hold only letters"), std::string::npos) << created.Error;
    }
}

}  // namespace
