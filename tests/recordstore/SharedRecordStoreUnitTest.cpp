// The record store on PostgreSQL only: the creation of the tables, a database that cannot be
// reached (the spool and its delivery), values the database refuses, NUL characters, a host
// that never answers.

#include <algorithm>
#include <cstring>
#include <future>

#include "FaultProxy.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreFixture.h"
#include "RecordStoreServerProbeUnit.h"

namespace {

using namespace vorsk::recordstore_test;

TEST_F(PostgreSqlStoreTest, CreateMakesBothTablesAndRefusesExistingOnes) {
    EXPECT_NE(CheckRecordStore(Location()).Error.find("T_Room and T_IssueCardRecord are missing"),
              std::string::npos);
    CreateFile();
    EXPECT_EQ(CheckRecordStore(Location()).Error, "");
    EXPECT_EQ(Rows("select column_name, data_type from information_schema.columns where "
                   "table_name = 't_issuecardrecord' order by ordinal_position"),
              (TRows{{"registerid", "text"},
                     {"cardno", "text"},
                     {"roomno", "text"},
                     {"cardtype", "integer"},
                     {"lastcheckintime", "timestamp without time zone"},
                     {"checkintime", "timestamp without time zone"},
                     {"checkouttime", "timestamp without time zone"},
                     {"iscopy", "boolean"},
                     {"guestname", "text"},
                     {"opratingtime", "timestamp without time zone"}}));
    Execute({"insert into T_Room values ('000101', '2024-03-01 10:00:00')"});
    const TMaintenanceResult created = CreateRecordStore(Location());
    EXPECT_FALSE(created.Ok);
    EXPECT_NE(created.Error.find("exists already"), std::string::npos) << created.Error;
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 10:00:00.000"}}));
}

// A database that cannot be reached at start: one entry then and one for every operation;
// the issue records wait in the spool, also those asked for while it holds records, and
// once the database is there the next operation delivers them, in order, before its own.
TEST_F(PostgreSqlStoreTest, UnreachableStoreSpoolsRecordsAndDeliversThemInOrderOnceBack) {
    database_->Drop();
    OpenStore();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    // The start's attempt runs on the store's thread; the first operation waits for it.
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), 0.0);
    ASSERT_EQ(Entries().size(), 2u);
    EXPECT_NE(Entries()[0].find(database_->Name()), std::string::npos) << Entries()[0];
    UpdateLastCheckInTime(*store_, "000101", t);
    for (int i = 1; i <= 3; ++i)
        AddIssueCardRecord(*store_, "R" + std::to_string(i), std::to_string(i), "000101", 1, t, t,
                           t, false, "Test", Time(2024, 3, 1, 14, 0, i));
    const std::string spool = Location().SpoolFileName;
    struct stat status {};
    ASSERT_EQ(stat(spool.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // One entry for each operation, the room's new start and each record saying it is
    // spooled (the first with the error, the later ones behind it without trying the store),
    // and one for the first delivery that failed.
    std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    int spooled = 0, behind = 0, notDelivered = 0;
    for (const std::string& entry : entries) {
        if (entry.find("is kept in the spool " + spool) != std::string::npos) ++spooled;
        if (entry.find("behind the entries waiting there") != std::string::npos)
            ++behind;
        else
            EXPECT_NE(entry.find(database_->Name()), std::string::npos) << entry;
        if (entry.find("are not delivered yet") != std::string::npos) ++notDelivered;
    }
    EXPECT_EQ(spooled, 4);
    EXPECT_EQ(behind, 3);
    EXPECT_EQ(notDelivered, 1);
    database_->Create();
    CreateFile();
    AddIssueCardRecord(*store_, "R4", "4", "000101", 1, t, t, t, true, "Test",
                       Time(2024, 3, 1, 14, 0, 4));
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by " + InsertionOrder()),
              (TRows{{"R1"}, {"R2"}, {"R3"}, {"R4"}}));
    EXPECT_FALSE(std::filesystem::exists(spool));
    entries = Entries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_NE(entries[7].find("Delivered the spool " + spool), std::string::npos) << entries[7];
    EXPECT_NE(entries[7].find("added 3 issue records (0 were there already) and 1 room starts"),
              std::string::npos)
        << entries[7];

    UpdateLastCheckInTime(*store_, "000101", t);
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 13:50:00.000"}}));
}

// A spooled record the database refuses for its values would be refused at every delivery:
// a violated check a DBA added (class 23) as much as a value the database cannot hold (class
// 22: here a text longer than a column a DBA narrowed). It goes to the rejected file, said so
// in the log, and the records around it are delivered in order; later records are written
// as usual.
TEST_F(PostgreSqlStoreTest, ARefusedSpooledRecordIsSetAsideAndTheOthersAreDelivered) {
    struct TCase {
        const char* name;
        const char* refusing;  // the statement that makes the table refuse "Refused"
        const char* why;       // in the log
    };
    const TCase cases[] = {
        {"a violated check",
         "alter table T_IssueCardRecord add constraint no_refused check (GuestName <> 'Refused')",
         "no_refused"},
        {"a value the column cannot hold",
         "alter table T_IssueCardRecord alter column GuestName type varchar(6)", "too long"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove(Location().RejectedFileName);
        database_->Drop();
        OpenStore();
        const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
        for (const char* name : {"First", "Refused", "Third"})
            AddIssueCardRecord(*store_, std::string("R") + name, "1", "000101", 1, t, t, t, false,
                               name, Time(2024, 3, 1, 14, 0, 0));
        database_->Create();
        CreateFile();
        Execute({c.refusing});
        const std::size_t entriesBefore = Entries().size();

        AddIssueCardRecord(*store_, "RFourth", "4", "000101", 1, t, t, t, false, "Fourth", t);
        EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by " + InsertionOrder()),
                  (TRows{{"RFirst"}, {"RThird"}, {"RFourth"}}));
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        const TSpoolContents set = TRecordSpool(Location().RejectedFileName).Read();
        ASSERT_EQ(set.Records().size(), 1u);
        EXPECT_EQ(set.Records()[0].RegisterId, "RRefused");
        EXPECT_EQ(set.Records()[0].GuestName, "Refused");
        struct stat status {};
        ASSERT_EQ(stat(Location().RejectedFileName.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        const std::vector<std::string> entries = Entries();
        ASSERT_EQ(entries.size(), entriesBefore + 2);
        EXPECT_NE(entries[entriesBefore].find("(room 000101, card 1, 2024-03-01 14:00:00.000) "
                                              "from the spool " +
                                              Location().SpoolFileName + " is refused by the"),
                  std::string::npos)
            << entries[entriesBefore];
        EXPECT_NE(entries[entriesBefore].find("kept in " + Location().RejectedFileName + ": "),
                  std::string::npos)
            << entries[entriesBefore];
        EXPECT_NE(entries[entriesBefore].find(c.why), std::string::npos) << entries[entriesBefore];
        EXPECT_NE(entries[entriesBefore + 1].find("added 2 issue records (0 were there already)"),
                  std::string::npos)
            << entries[entriesBefore + 1];

        // A record refused when written goes the same way, and holds nothing up.
        AddIssueCardRecord(*store_, "RRefusedAgain", "5", "000101", 1, t, t, t, false, "Refused",
                           t);
        AddIssueCardRecord(*store_, "RSixth", "6", "000101", 1, t, t, t, false, "Sixth", t);
        EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by " + InsertionOrder()),
                  (TRows{{"RFirst"}, {"RThird"}, {"RFourth"}, {"RSixth"}}));
        EXPECT_EQ(TRecordSpool(Location().RejectedFileName).Read().Records().size(), 2u);
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    }
}

// PostgreSQL's text holds no NUL character, which a PMS can send as "&#0;": such a text is
// stored with U+FFFD in its place, and neither the record nor those after it are held up.
TEST_F(PostgreSqlStoreTest, ANulCharacterIsStoredAsTheReplacementCharacter) {
    CreateAndOpen();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    const std::string room(
        "0001\0"
        "1",
        6);
    UpdateLastCheckInTime(*store_, room, t);
    EXPECT_EQ(GetLastCheckInTime(*store_, room), t);
    AddIssueCardRecord(*store_,
                       std::string("R\0"
                                   "1",
                                   3),
                       "1", room, 1, t, t, t, false, std::string("a\0b", 3), t);
    AddIssueCardRecord(*store_, "R2", "2", "000101", 1, t, t, t, false, "Test", t);
    EXPECT_EQ(Rows("select RegisterId, RoomNo, GuestName from T_IssueCardRecord order by " +
                   InsertionOrder()),
              (TRows{{"R\uFFFD1", "0001\uFFFD1", "a\uFFFDb"}, {"R2", "000101", "Test"}}));
    EXPECT_EQ(Rooms(), (TRows{{"0001\uFFFD1", "2024-03-01 13:50:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}

// A "server" on 127.0.0.1 that takes connections and never says a word, as a host whose
// PostgreSQL hangs: a connection attempt runs into its time-out. Counts the attempts. With
// greeting, it lets each connection in first (no encryption, no password, ready for a query)
// and hangs from the first statement on.
class TSilentServer {
public:
    explicit TSilentServer(bool greeting = false) : greeting_(greeting) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{listener_, POLLIN, 0};
                if (::poll(&ready, 1, 50) != 1) continue;
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                held_.push_back(connection);
                ++accepted_;
                if (greeting_) Greet(connection);
            }
        });
    }
    ~TSilentServer() { Close(); }
    // Closes every connection (a client waiting for an answer then sees the end).
    void Close() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        for (int connection : held_) ::close(connection);
        ::close(listener_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    // Reads size bytes (false when the client went or the server stops).
    bool Read(int connection, char* data, size_t size) {
        while (size > 0 && !stop_) {
            pollfd ready{connection, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1) continue;
            const ssize_t n = ::recv(connection, data, size, 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return size == 0;
    }
    static uint32_t BigEndian(const char* bytes) {
        uint32_t value;
        std::memcpy(&value, bytes, 4);
        return ntohl(value);
    }
    // Declines encryption until the startup message, then says: no password, ready.
    void Greet(int connection) {
        for (;;) {
            char header[8];
            if (!Read(connection, header, sizeof header)) return;
            const uint32_t length = BigEndian(header), code = BigEndian(header + 4);
            if (code == 80877103 || code == 80877104) {  // SSLRequest, GSSENCRequest
                if (::send(connection, "N", 1, MSG_NOSIGNAL) != 1) return;
                continue;
            }
            if (length < 8 || length > 10000) return;
            std::string rest(length - 8, '\0');
            if (!Read(connection, rest.data(), rest.size())) return;
            static const char ready[] = {'R', 0, 0, 0, 8, 0, 0, 0, 0, 'Z', 0, 0, 0, 5, 'I'};
            ::send(connection, ready, sizeof ready, MSG_NOSIGNAL);
            return;
        }
    }

    const bool greeting_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;  // the server thread's own
    std::thread thread_;
};

// A server that lets a connection in and then never answers: the statements the driver runs
// as soon as it has connected, before the open returns, are bounded like any other: the open
// fails past its limit (which makes the server away), it does not wait for an answer.
TEST(RecordStorePauseTest, AServerSilentOnceConnectedHoldsNoOpenBeyondItsLimit) {
    TSilentServer server(true);
    TRecordStoreLocation location;
    location.Kind = TRecordStoreKind::PostgreSQL;
    location.Host = "127.0.0.1";
    location.Port = server.Port();
    location.Database = "vorsk";
    location.User = "vorsk";
    auto open = std::async(std::launch::async, [&] {
        TRecordStoreConnection connection(location);
        std::string told;
        connection.SetDeadlineHandler([&](const std::string& error) { told = error; });
        try {
            connection.Open();
            return std::string("opened");
        } catch (const TRecordStoreError& error) {
            return std::string(error.PastDeadline ? "past its limit" : "failed") + " (" +
                   error.what() + "); handler told: \"" + told + "\"";
        }
    });
    // Bounded far beyond the limits; an open without a limit of its own is let go below.
    const bool answered = open.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the open still waits for the server";
    if (!answered) server.Close();
    const std::string outcome = open.get();
    EXPECT_EQ(server.Accepted(), 1);
    if (answered) {
        EXPECT_TRUE(outcome.starts_with("past its limit (")) << outcome;
        EXPECT_EQ(outcome.find("handler told: \"\""), std::string::npos) << outcome;
    }
}

// After a connection attempt that ran into its time-out, the server is away: operations fail
// at once with that attempt's error instead of waiting again, each one logged (a record goes
// to the spool), while a background attempt every ConnectPauseSeconds tries to reach it.
TEST(RecordStorePauseTest, ATimedOutConnectionMakesTheServerAwayAndOneAttemptRetries) {
    TSilentServer server;
    TTempFolder folder;
    TLogFile log(folder.File("test.LOG"));
    TRecordStoreLocation location = RecordStoreLocationIn(folder.Folder());
    location.Kind = TRecordStoreKind::PostgreSQL;
    location.Host = "127.0.0.1";
    location.Port = server.Port();
    location.Database = "vorsk";
    location.User = "vorsk";
    TDoorlockRecordManager store(location, &log);  // the first attempt runs in the background
    // The first operation waits for that first attempt, then fails with its error.
    EXPECT_EQ(GetLastCheckInTime(store, "000101"), 0.0);
    const auto awayBegan = std::chrono::steady_clock::now();
    const int attempts = server.Accepted();
    ASSERT_GE(attempts, 1);
    ASSERT_EQ(LogEntries(ReadBytes(log.FileName())).size(), 2u);
    const std::string timedOut = LogEntries(ReadBytes(log.FileName()))[0];

    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetLastCheckInTime(store, "000101"), 0.0);
    const TDateTime t = EncodeDateTime({2024, 3, 1, 13, 50, 0, 0});
    AddIssueCardRecord(store, "R1", "1", "000101", 1, t, t, t, false, "Test", t);
    // Read before the background attempt could have begun, so that only operations could
    // have made one.
    ASSERT_LT(std::chrono::steady_clock::now() - awayBegan,
              std::chrono::seconds(ConnectPauseSeconds - 1));
    EXPECT_EQ(server.Accepted(), attempts);
    const std::vector<std::string> entries = LogEntries(ReadBytes(log.FileName()));
    ASSERT_EQ(entries.size(), 6u);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(entries[i], timedOut);
    EXPECT_NE(entries[5].find("is kept in the spool"), std::string::npos) << entries[5];

    // The background attempt, with no operation asking (a bounded wait).
    for (int i = 0; i < 200 && server.Accepted() == attempts; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(server.Accepted(), attempts);
}

// A spool whose last line a crash cut off: the whole records are delivered at start, the
// cut-off line is skipped and said so.
TEST_F(PostgreSqlStoreTest, ACutOffLastLineOfTheSpoolIsSkipped) {
    CreateFile();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    TIssueCardRecord first{"R1", "1", "000101", 1, t, t, t, false, "Test", t};
    TIssueCardRecord second{"R2", "2", "000102", 1, t, t, t, true, Cp("张三"), t};
    const std::string third = TRecordSpool::RecordLine(first);
    WriteBytes(Location().SpoolFileName, TRecordSpool::RecordLine(first) +
                                             TRecordSpool::RecordLine(second) +
                                             third.substr(0, third.size() / 2));
    OpenStore();
    GetLastCheckInTime(*store_, "000101");  // waits for the start's delivery
    EXPECT_EQ(
        Rows("select RegisterId, GuestName from T_IssueCardRecord order by " + InsertionOrder()),
        (TRows{{"R1", "Test"}, {"R2", "张三"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("added 2 issue records (0 were there already)"), std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find("skipped 1 cut-off or damaged lines"), std::string::npos)
        << entries[0];
}

}  // namespace

namespace {

using vorsk::test::TFaultProxy;

// A server that takes the statements and does not answer (every byte held on the way), or
// that answers only after another session lets go of a table (locked for longer than a
// statement may take): no operation waits for it beyond the statement limits. The statement
// past its limit makes the server away: a new card's start and record go to the spool, a copy
// uses this desk's spooled start or is refused, each at once. Once the server answers again,
// the probe reaches it and the spool is delivered, each record once.
TEST_F(PostgreSqlStoreTest, AServerThatStopsAnsweringHoldsNoOperationBeyondItsLimit) {
    struct TCase {
        const char* name;
        bool holdBytes;  // else: the tables locked by another session
    };
    const TCase cases[] = {{"every byte held", true}, {"the tables locked", false}};
    const TDateTime before = Time(2024, 3, 1, 13, 50, 0);
    const TDateTime during = Time(2024, 3, 1, 14, 0, 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        database_->Drop();
        database_->Create();
        CreateFile();
        TFaultProxy proxy(TFaultProxy::PostgreSqlSocket(database_->Host()));
        TRecordStoreLocation location = Location();
        location.Host = "127.0.0.1";
        location.Port = proxy.Port();
        store_ = std::make_unique<TDoorlockRecordManager>(location, &log_, env_);
        store_->RecordIssue(TRoomStart{"000101", before},
                            TIssueCardRecord{"R1", "1", "000101", 1, before, before, before, false,
                                             "Test", before});
        ASSERT_EQ(GetLastCheckInTime(*store_, "000101"), before);

        std::unique_ptr<QSqlDatabase> locker;
        const QString lockerName = QStringLiteral("TableLocker");
        if (c.holdBytes) {
            proxy.Hold();
        } else {
            locker = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase("QPSQL", lockerName));
            locker->setHostName(QString::fromStdString(database_->Host()));
            locker->setDatabaseName(QString::fromStdString(database_->Name()));
            locker->setUserName("vorsk");
            ASSERT_TRUE(locker->open());
            QSqlQuery lock(*locker);
            ASSERT_TRUE(lock.exec("begin"));
            ASSERT_TRUE(lock.exec("lock table T_Room, T_IssueCardRecord in access exclusive mode"));
        }
        // Each operation has a budget of its own; an operation without a limit of its own
        // still waits at the bound below, and is let go after it.
        auto issue = std::async(std::launch::async, [&] {
            store_->RecordIssue(TRoomStart{"000101", during},
                                TIssueCardRecord{"R2", "2", "000101", 1, during, during, during,
                                                 false, "Test", during});
            const TRoomTimeLookup own = store_->LookUpLastCheckInTime("000101");
            const TRoomTimeLookup other = store_->LookUpLastCheckInTime("000102");
            return std::make_pair(own, other);
        });
        // A request waits at most 5 s for the store in all.
        const bool answered = issue.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "an operation still waits for the server";
        if (answered) {
            const auto [own, other] = issue.get();
            EXPECT_EQ(own.State, TRoomTimeLookup::TState::Known) << own.Error;
            EXPECT_EQ(own.Time, during);
            EXPECT_EQ(other.State, TRoomTimeLookup::TState::Unreadable);
            EXPECT_TRUE(std::filesystem::exists(Location().SpoolFileName));
            const std::vector<std::string> entries = Entries();
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
                return e.find("did not answer within") != std::string::npos ||
                       e.find("statement timeout") != std::string::npos;
            })) << testing::PrintToString(entries);
        }
        proxy.Forward();
        if (locker) {
            QSqlQuery(*locker).exec("rollback");
            locker->close();
            locker.reset();
            QSqlDatabase::removeDatabase(lockerName);
        }
        if (!answered) issue.wait();
        // Once the probe has reached the server again, the spool goes in (a bounded wait).
        for (int i = 0; i < 300 && std::filesystem::exists(Location().SpoolFileName); ++i) {
            GetLastCheckInTime(*store_, "000102");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by RegisterId"),
                  (TRows{{"R1"}, {"R2"}}));
        EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 14:00:00.000"}}));
        store_.reset();
    }
}

// A write on a shared store waits at most what its request's budget leaves. Past it, its
// entries go to the spool at once from the caller's thread, whether the owner thread had not
// begun it (it is taken from the queue) or is in the middle of its batch (held just after
// the commit); should the owner thread then have stored it, the delivery adds it once, and
// should its commit fail, the owner thread does not spool it a second time.
TEST_F(PostgreSqlStoreTest, AWritePastItsBudgetGoesToTheSpoolOnceWhateverTheOwnerDoes) {
    enum class TOwner { NotBegun, Commits, Fails };
    struct TCase {
        const char* name;
        TOwner owner;
    };
    const TCase cases[] = {{"not begun: taken from the queue", TOwner::NotBegun},
                           {"begun, then committed", TOwner::Commits},
                           {"begun, then its commit failed", TOwner::Fails}};
    const auto spooled = [&] {
        return std::filesystem::exists(Location().SpoolFileName)
                   ? TRecordSpool(Location().SpoolFileName).Read().Entries.size()
                   : size_t{0};
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        database_->Drop();
        database_->Create();
        CreateFile();
        OpenStore();
        ASSERT_EQ(store_->LookUpLastCheckInTime("000101").State, TRoomTimeLookup::TState::Unknown);
        ++round;
        const std::string id = "W" + std::to_string(round);
        const TDateTime start = Time(2024, 3, 1, 14, round, 0);
        if (c.owner == TOwner::NotBegun)
            env_.Hold();
        else
            env_.HoldNextCommit();
        env_.loseNextAcknowledgement = c.owner == TOwner::Fails;
        // Long enough for the owner thread to reach the commit, which then waits.
        TStoreBudget budget(std::chrono::milliseconds(1500));
        auto write = std::async(std::launch::async, [&] {
            store_->RecordIssue(
                TRoomStart{"000101", start},
                TIssueCardRecord{id, "1", "000101", 1, start, start, start, false, "Test", start},
                &budget);
        });
        // The promise is 5 s for all of a request's waits; the budget is less.
        const bool answered = write.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the write still waits for the owner thread";
        if (c.owner != TOwner::NotBegun) {
            EXPECT_TRUE(env_.WaitForHeldCommit());
        }
        if (answered) {
            EXPECT_EQ(spooled(), 2u);  // the room's start and the record
        }
        if (c.owner == TOwner::NotBegun)
            env_.Release();
        else
            env_.ReleaseCommit();
        write.wait();
        if (c.owner == TOwner::Fails) {
            // The owner thread's failure is logged; the spool keeps the write once.
            for (int i = 0; i < 300; ++i) {
                const std::vector<std::string> entries = Entries();
                if (std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
                        return e.find("acknowledgement lost") != std::string::npos;
                    }))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(spooled(), 2u);
        }
        const std::vector<std::string> entries = Entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
            return e.find("did not take a write within") != std::string::npos &&
                   e.find("is kept in the spool") != std::string::npos;
        })) << testing::PrintToString(entries);
        // Once the probe has reached the server again, the spool goes in (a bounded wait).
        for (int i = 0; i < 300 && std::filesystem::exists(Location().SpoolFileName); ++i) {
            GetLastCheckInTime(*store_, "000102");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(Rows("select count(*) from T_IssueCardRecord where RegisterId = '" + id + "'"),
                  TRows{{"1"}});
        EXPECT_EQ(Rooms(),
                  (TRows{{"000101", "2024-03-01 14:0" + std::to_string(round) + ":00.000"}}));
        store_.reset();
    }
}

}  // namespace

namespace {

// Another desk's delivery of its spool as the store sees it: one transaction of a connection
// of its own that takes rooms' rows in key order.
class TOtherDeskDelivery {
public:
    TOtherDeskDelivery(const std::string& host, const std::string& database)
        : name_(QStringLiteral("OtherDeskDelivery")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(QString::fromStdString(host));
        db.setDatabaseName(QString::fromStdString(database));
        db.setUserName(QStringLiteral("vorsk"));
        opened_ = db.open();
        if (!opened_) ADD_FAILURE() << db.lastError().text().toStdString();
    }
    ~TOtherDeskDelivery() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    TOtherDeskDelivery(const TOtherDeskDelivery&) = delete;
    TOtherDeskDelivery& operator=(const TOtherDeskDelivery&) = delete;

    // The statement's error; empty when it ran.
    std::string Run(const std::string& sql) {
        if (!opened_) return "not connected";
        QSqlQuery query(QSqlDatabase::database(name_, false));
        return query.exec(QString::fromStdString(sql)) ? std::string()
                                                       : query.lastError().text().toStdString();
    }

private:
    QString name_;
    bool opened_ = false;
};

}  // namespace

// A batch of live writes takes its rooms' rows in key order, as a delivery of the spool does:
// a batch asked for in descending room order, while another desk's delivery holds the lowest
// room's row and then takes the highest, waits for that delivery instead of holding the
// highest row against it (a deadlock, which the server ends by aborting one of them). Each
// room's own writes keep their order, and the batch's log entries are in the order asked.
TEST_F(PostgreSqlStoreTest, ALiveBatchTakesItsRoomsRowsInKeyOrderAsADeliveryDoes) {
    CreateAndOpen();
    const TDateTime before = Time(2024, 3, 1, 9, 0, 0);
    const TDateTime now = Time(2024, 3, 1, 10, 0, 0);
    const TDateTime later = Time(2024, 3, 1, 11, 0, 0);
    for (const char* room : {"000101", "000102", "000103"})
        UpdateLastCheckInTime(*store_, room, before);
    const std::size_t entriesBefore = Entries().size();

    TOtherDeskDelivery other(database_->Host(), database_->Name());
    ASSERT_EQ(other.Run("begin"), "");
    ASSERT_EQ(other.Run("update T_Room set LastCheckInTime = '2024-03-01 09:30:00' where RoomNo "
                        "= '000101'"),
              "");
    env_.Hold();
    std::vector<std::thread> callers;
    const std::vector<std::pair<std::string, TDateTime>> writes = {
        {"000104", now}, {"000103", now},   {"000102", now},
        {"000101", now}, {"000103", later}, {"000099", now}};
    for (const auto& [room, time] : writes) {
        callers.emplace_back(
            [this, room = room, time = time] { UpdateLastCheckInTime(*store_, room, time); });
        ASSERT_TRUE(env_.WaitForQueued(static_cast<int>(callers.size())));
    }
    env_.Release();
    // The batch is under way once it waits for the row the other delivery holds.
    const auto waiting = [&] {
        return Rows("select count(*) from pg_stat_activity where datname = '" + database_->Name() +
                    "' and wait_event_type = 'Lock'") == TRows{{"1"}};
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(other.Run("update T_Room set LastCheckInTime = '2024-03-01 09:30:00' where RoomNo "
                        "= '000103'"),
              "");
    EXPECT_EQ(other.Run("commit"), "");
    for (std::thread& caller : callers) caller.join();

    const std::vector<std::string> entries = Entries();
    for (const std::string& entry : entries)
        EXPECT_EQ(entry.find("deadlock"), std::string::npos) << entry;
    EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(entriesBefore),
                                       entries.end()),
              (std::vector<std::string>{"新建房间000104", "新建房间000099"}));
    EXPECT_EQ(Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
              (TRows{{"000099", "2024-03-01 10:00:00.000"},
                     {"000101", "2024-03-01 10:00:00.000"},
                     {"000102", "2024-03-01 10:00:00.000"},
                     {"000103", "2024-03-01 11:00:00.000"},
                     {"000104", "2024-03-01 10:00:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}
