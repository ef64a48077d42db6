// The cross-desk room hold on PostgreSQL (TRoomHoldPool): a hold after the server restarted
// under the pool's idle connection, and a hold that waits for another desk's hold on the same
// room no longer than its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreRoomHoldUnit.h"
#include "TestPostgreSql.h"

namespace {

using vorsk::postgresql::TOwnServer;
using vorsk::postgresql::TTestDatabase;

// The store in database on host, its tables created.
TRecordStoreLocation CreatedStore(const std::string& host, const std::string& database) {
    TRecordStoreLocation location;
    location.Kind = TRecordStoreKind::PostgreSQL;
    location.Host = host;
    location.Database = database;
    location.User = "vorsk";
    std::string error;
    EXPECT_TRUE(CreateRecordStore(location, error)) << error;
    return location;
}

// The pool's connection was idle while the server restarted: the first hold after it fails
// on that connection, and is held on a fresh one.
TEST(RoomHoldTest, AHoldAfterTheServerRestartedIsHeld) {
    TOwnServer server;
    ASSERT_FALSE(server.Host().empty());
    TRoomHoldPool pool(CreatedStore(server.Host(), "vorsk"));
    EXPECT_TRUE(pool.Hold("000101")->Held());
    ASSERT_TRUE(server.Halt());
    ASSERT_TRUE(server.Resume());
    const std::unique_ptr<TSharedRoomHold> hold = pool.Hold("000101");
    EXPECT_TRUE(hold->Held()) << hold->Error();
}

// Another desk holds the room for longer than a desk waits: the hold gives up after its
// limit (the server was reached; the wait ran out), and once the other desk lets go, the
// room can be held again.
TEST(RoomHoldTest, AHoldWaitsForAnotherDeskNoLongerThanItsLimit) {
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::postgresql::NoServer;
    const TRecordStoreLocation location = CreatedStore(database.Host(), database.Name());
    TRoomHoldPool otherDesk(location);
    TRoomHoldPool desk(location, 300);
    std::unique_ptr<TSharedRoomHold> otherHold = otherDesk.Hold("000101");
    ASSERT_TRUE(otherHold->Held()) << otherHold->Error();

    std::future<std::unique_ptr<TSharedRoomHold>> waiting =
        std::async(std::launch::async, [&] { return desk.Hold("000101"); });
    // Far beyond the limit, and well before the 15 s that bound any statement of the store:
    // a hold without a limit of its own is still waiting then.
    const bool gaveUp = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp) << "the hold still waits for the other desk";
    otherHold.reset();  // lets a hold that waits without a limit finish too
    const std::unique_ptr<TSharedRoomHold> hold = waiting.get();
    if (gaveUp) {
        EXPECT_FALSE(hold->Held());
        EXPECT_TRUE(hold->Reached());
        EXPECT_NE(hold->Error().find("statement timeout"), std::string::npos) << hold->Error();
    }
    const std::unique_ptr<TSharedRoomHold> again = desk.Hold("000101");
    EXPECT_TRUE(again->Held()) << again->Error();
}

}  // namespace
