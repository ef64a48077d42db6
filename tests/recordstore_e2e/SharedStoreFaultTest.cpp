// Two front desks on one PostgreSQL record store, reached through a fault proxy of the test's
// own on 127.0.0.1 (TFaultProxy), under a bounded load of "IssueCard" requests: a server that
// hangs (the proxy holds every byte) and comes back, both desks delivering spools with starts
// for the same rooms at once, and a server with few connection slots.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FaultProxy.h"
#include "SharedDesk.h"
#include "TestPostgreSql.h"

namespace {

using namespace std::chrono_literals;
using vorsk::test::Answered200;
using vorsk::test::Element;
using vorsk::test::TDesk;
using vorsk::test::TExchangeResult;
using vorsk::test::TFaultProxy;
using vorsk::test::TRows;
using vorsk::test::TTestDatabase;
using Clock = std::chrono::steady_clock;

// A room of floor 01 as the request names it: two digits.
std::string RoomText(int room) { return (room < 10 ? "0" : "") + std::to_string(room); }

// Waits (bounded) until condition holds; whether it did.
template <typename TCondition>
bool WaitUntil(TCondition condition, std::chrono::milliseconds bound = 90s) {
    const Clock::time_point deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One request of a load, as the PMS saw it.
struct TRequest {
    std::string registerId;
    std::string room;  // the request's Room ("01"); the store's key is "0001" + room
    bool copy = false;
    bool answered = false;  // a whole response (NUL-ended) came
    bool ok = false;        // "200" with a card
    Clock::time_point sent, done;
};

// Closed-loop PMS clients at each desk, a bounded number of requests each: every third a new
// card, the others copies, over a few rooms; runs until Stop or its count.
class TLoad {
public:
    TLoad(const std::vector<TDesk*>& desks, int clientsPerDesk, int rooms, int perClient = 3000)
        : results_(desks.size() * static_cast<size_t>(clientsPerDesk)) {
        for (size_t d = 0; d < desks.size(); ++d)
            for (int c = 0; c < clientsPerDesk; ++c) {
                const size_t slot =
                    d * static_cast<size_t>(clientsPerDesk) + static_cast<size_t>(c);
                threads_.emplace_back([this, desk = desks[d], d, c, rooms, perClient, slot] {
                    for (int i = 0; i < perClient && !stop_; ++i) {
                        TRequest request;
                        request.registerId = std::string(1, static_cast<char>('A' + d)) +
                                             std::to_string(c) + "-" + std::to_string(i);
                        request.room = RoomText(1 + (c * 7 + i) % rooms);
                        request.copy = i % 3 != 0;
                        request.sent = Clock::now();
                        const TExchangeResult result =
                            desk->Issue(request.registerId, request.room, request.copy);
                        request.done = Clock::now();
                        request.answered = !result.bytes.empty() && result.bytes.back() == '\0';
                        request.ok = Answered200(result) && Element(result.bytes, "CardNo") != "0";
                        if (request.answered) ++answered_;
                        results_[slot].push_back(request);
                    }
                });
            }
    }
    ~TLoad() { Stop(); }
    int Answered() const { return answered_; }
    // Ends the clients after their request under way; every request made, in no order.
    std::vector<TRequest> Stop() {
        stop_ = true;
        return Finish();
    }
    // Waits until every client has made its requests; every request made, in no order.
    std::vector<TRequest> Finish() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
        std::vector<TRequest> all;
        for (const auto& slot : results_) all.insert(all.end(), slot.begin(), slot.end());
        return all;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::vector<std::vector<TRequest>> results_;  // one per client thread, its own
    std::vector<std::thread> threads_;
};

// What the store holds once the desks are done: each issue record's start and count by
// RegisterId, each room's kept start.
struct TStored {
    std::map<std::string, std::string> start;          // RegisterId: LastCheckInTime
    std::map<std::string, int> count;                  // RegisterId: rows
    std::map<std::string, std::string> room;           // RoomNo: LastCheckInTime
    std::map<std::string, std::string> latestNewCard;  // RoomNo: the latest new card's start
    std::map<std::string, std::set<std::string>> newCardStarts;  // RoomNo: every new card's

    explicit TStored(const TTestDatabase& database)
        : TStored([&](const std::string& sql) { return database.Query(sql); }) {}
    template <typename TQuery>
    explicit TStored(TQuery query) {
        for (const auto& row :
             query("select RegisterId, count(*), max(LastCheckInTime) from T_IssueCardRecord "
                   "group by RegisterId")) {
            count[row[0]] = std::stoi(row[1]);
            start[row[0]] = row[2];
        }
        for (const auto& row : query("select RoomNo, LastCheckInTime from T_Room"))
            room[row[0]] = row[1];
        for (const auto& row :
             query("select RoomNo, max(LastCheckInTime) from T_IssueCardRecord where "
                   "not IsCopy group by RoomNo"))
            latestNewCard[row[0]] = row[1];
        for (const auto& row : query("select RoomNo, LastCheckInTime from T_IssueCardRecord "
                                     "where not IsCopy"))
            newCardStarts[row[0]].insert(row[1]);
    }
};

// Checks the promises that hold whatever happened meanwhile: every request answered, every
// new card "200", every answered issue stored once, every room's kept start its latest new
// card's.
void ExpectEveryIssueStoredOnce(const std::vector<TRequest>& requests, const TStored& stored) {
    int unanswered = 0, refusedNewCards = 0, missing = 0, twice = 0;
    for (const TRequest& request : requests) {
        if (!request.answered) ++unanswered;
        if (!request.copy && !request.ok) ++refusedNewCards;
        const auto count = stored.count.find(request.registerId);
        if (request.ok && count == stored.count.end()) ++missing;
        if (count != stored.count.end() && count->second > 1) ++twice;
    }
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(refusedNewCards, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(stored.room, stored.latestNewCard);
}

// No copy answered with a start older than a new card of its room answered before the copy
// was asked for; copies asked for before notBefore are left out.
int StaleCopies(const std::vector<TRequest>& requests, const TStored& stored,
                Clock::time_point notBefore) {
    int stale = 0;
    for (const TRequest& copy : requests) {
        if (!copy.copy || !copy.ok || copy.sent < notBefore) continue;
        const auto copyStart = stored.start.find(copy.registerId);
        for (const TRequest& card : requests) {
            if (card.copy || !card.ok || card.room != copy.room || card.done >= copy.sent) continue;
            const auto cardStart = stored.start.find(card.registerId);
            if (copyStart == stored.start.end() || cardStart == stored.start.end() ||
                copyStart->second < cardStart->second) {
                const auto at = [&](Clock::time_point t) {
                    return std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(t - notBefore)
                            .count());
                };
                ADD_FAILURE() << "copy " << copy.registerId << " of room " << copy.room
                              << " (asked for at " << at(copy.sent) << " ms, start "
                              << (copyStart == stored.start.end() ? "none" : copyStart->second)
                              << ") started before new card " << card.registerId << " ("
                              << at(card.sent) << " to " << at(card.done) << " ms, start "
                              << (cardStart == stored.start.end() ? "none" : cardStart->second)
                              << "), times from the recovery";
                ++stale;
                break;
            }
        }
    }
    return stale;
}

class SharedStoreThroughProxy : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(database_.Available()) << vorsk::test::NoServer; }
    // Both desks made and started, the store created through the proxy; with proxyOfB, desk B
    // goes through a proxy of its own.
    void StartDesks(bool memoryOnly, bool proxyOfB = false) {
        deskA_ = std::make_unique<TDesk>(proxy_.OptionSection(database_.Name()), 1000, memoryOnly);
        deskB_ = std::make_unique<TDesk>(
            (proxyOfB ? proxyB_ : proxy_).OptionSection(database_.Name()), 500000, memoryOnly);
        ASSERT_EQ(deskA_->CreateRecordStore(), 0);
        ASSERT_TRUE(deskA_->Start()) << deskA_->Server().Describe();
        ASSERT_TRUE(deskB_->Start()) << deskB_->Server().Describe();
    }
    bool SpoolsDelivered() const {
        return WaitUntil([&] {
            return !std::filesystem::exists(deskA_->Spool()) &&
                   !std::filesystem::exists(deskB_->Spool());
        });
    }
    std::string Logs() const { return deskA_->Server().LogBytes() + deskB_->Server().LogBytes(); }

    TTestDatabase database_;
    TFaultProxy proxy_{TFaultProxy::PostgreSqlSocket(database_.Host())};
    TFaultProxy proxyB_{TFaultProxy::PostgreSqlSocket(database_.Host())};
    std::unique_ptr<TDesk> deskA_, deskB_;
};

// How the server hangs, and the load it hangs under.
struct THang {
    const char* name;
    // Every session of the store ended first, and the server hangs for each new connection
    // once it is connected: every desk's connections open again into the hang.
    bool whileOpening;
    int clientsPerDesk;  // many: the owner thread is in the middle of a batch, others queued
    std::chrono::seconds hangFor;
};
void PrintTo(const THang& hang, std::ostream* out) { *out << hang.name; }

class SharedStoreHang : public SharedStoreThroughProxy,
                        public testing::WithParamInterface<THang> {};

// The server hangs for longer than any request may wait: the desks go on answering (new
// cards spooled, copies refused or from the desk's own starts), every request that meets
// the hang within 5 s, and once it is back every answered issue is stored once, every room
// keeps its latest new card's start, and no copy after the recovery starts before a new
// card answered earlier.
TEST_P(SharedStoreHang, AHungServerStopsNoDeskAndLosesNoStart) {
    const THang& hang = GetParam();
    // A request waits at most 5 s for the store, whatever the server does; one that waited
    // for the server would wait for the whole hang.
    constexpr auto AnsweredWithin = 5s;
    StartDesks(true);
    // Enough requests per client to last through the hang and the recovery at any speed; the
    // test stops the load itself.
    TLoad load({deskA_.get(), deskB_.get()}, hang.clientsPerDesk, 12, 200000);
    ASSERT_TRUE(WaitUntil([&] { return load.Answered() >= 60; }));

    if (hang.whileOpening) {
        proxy_.HoldOnceConnected();
        database_.Query(
            "select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = "
            "current_database() and pid <> pg_backend_pid()");
    } else {
        proxy_.Hold();
    }
    const Clock::time_point hangBegan = Clock::now();
    const int atHang = load.Answered();
    std::this_thread::sleep_for(hang.hangFor);  // the length of the fault, not a synchronisation
    const int answeredDuringHang = load.Answered() - atHang;
    proxy_.Forward();
    const Clock::time_point hangEnded = Clock::now();

    EXPECT_TRUE(SpoolsDelivered()) << Logs();
    // Back for both desks: a new card at each is in the store as soon as it is answered.
    int sentinel = 0;
    for (TDesk* desk : {deskA_.get(), deskB_.get()})
        EXPECT_TRUE(WaitUntil([&] {
            const std::string id = "Back" + std::to_string(++sentinel);
            desk->Issue(id, "90", false);
            return database_.Query("select count(*) from T_IssueCardRecord where RegisterId = '" +
                                   id + "'") == TRows{{"1"}};
        }));
    const Clock::time_point recovered = Clock::now();
    const int atRecovery = load.Answered();
    EXPECT_TRUE(WaitUntil([&] { return load.Answered() >= atRecovery + 90; }))
        << load.Answered() << " answered, " << atRecovery << " of them before the recovery";
    const std::vector<TRequest> requests = load.Stop();
    EXPECT_EQ(deskA_->Server().Stop(), 0);
    EXPECT_EQ(deskB_->Server().Stop(), 0);

    EXPECT_GT(answeredDuringHang, 0);
    // The slowest request of those asked for before the hang ended, and of those asked for
    // afterwards. The first met the hang, or were in flight when it began: each within 5 s.
    // The others met a store that answers again, with the spools' delivery beside them: how
    // fast they are is the benchmark's to say (under a sanitizer and the other tests' load
    // they took up to 5.6 s), but none waits for as long as the hang lasted.
    const auto slowestOf = [&](bool metTheHang) {
        const TRequest* slowest = nullptr;
        for (const TRequest& request : requests)
            if (request.answered && (request.sent < hangEnded) == metTheHang &&
                (!slowest || request.done - request.sent > slowest->done - slowest->sent))
                slowest = &request;
        return slowest;
    };
    for (const bool metTheHang : {true, false}) {
        const TRequest* slowest = slowestOf(metTheHang);
        ASSERT_NE(slowest, nullptr);
        const std::chrono::seconds within = metTheHang ? AnsweredWithin : hang.hangFor;
        EXPECT_LT(slowest->done - slowest->sent, within)
            << slowest->registerId << (slowest->copy ? " (a copy)" : " (a new card)") << " waited "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest->done - slowest->sent)
                   .count()
            << " ms, asked for "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest->sent - hangBegan)
                   .count()
            << " ms after the hang began";
    }
    const TStored stored(database_);
    ExpectEveryIssueStoredOnce(requests, stored);
    EXPECT_EQ(StaleCopies(requests, stored, recovered), 0);
    EXPECT_EQ(Logs().find("deadlock"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, SharedStoreHang,
    testing::Values(THang{"every byte held, under load", false, 4, 16s},
                    THang{"a hang while the connections open again", true, 4, 12s},
                    THang{"a hang in the middle of write batches, many callers queued", false, 16,
                          12s}),
    [](const testing::TestParamInfo<THang>& info) {
        return std::string(info.index == 0   ? "UnderLoad"
                           : info.index == 1 ? "WhileConnectionsOpen"
                                             : "InTheMiddleOfBatches");
    });

// While the server hangs for both desks (each through a proxy of its own), each issues new
// cards for the same rooms, one in ascending room order and then the other in descending
// order, in both orders of the desks; then both spools are delivered at once, or the one
// with the older starts last: no deadlock, and each room keeps the later start.
TEST_F(SharedStoreThroughProxy, TwoDesksDeliverStartsForTheSameRoomsAtOnce) {
    constexpr int Rooms = 60;
    StartDesks(false, true);
    struct TCase {
        const char* name;
        bool aFirst;
        bool olderLast;  // else both at once
    };
    const TCase cases[] = {{"desk A first, at once", true, false},
                           {"desk B first, at once", false, false},
                           {"desk A first, its older starts delivered last", true, true},
                           {"desk B first, its older starts delivered last", false, true}};
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDesk& first = c.aFirst ? *deskA_ : *deskB_;
        TDesk& second = c.aFirst ? *deskB_ : *deskA_;
        TFaultProxy& firstProxy = c.aFirst ? proxy_ : proxyB_;
        TFaultProxy& secondProxy = c.aFirst ? proxyB_ : proxy_;
        proxy_.Hold();
        proxyB_.Hold();
        const std::string tag = std::to_string(round++);
        const auto issue = [&](TDesk& desk, const std::string& id, int room) {
            const TExchangeResult answer = desk.Issue(id, RoomText(room), false);
            return Answered200(answer) ? testing::AssertionSuccess()
                                       : testing::AssertionFailure()
                                             << id << " answered \"" << answer.bytes << "\"\n"
                                             << desk.Server().LogBytes();
        };
        for (int room = 1; room <= Rooms; ++room)
            ASSERT_TRUE(issue(first, "F" + tag + "-" + RoomText(room), room));
        for (int room = Rooms; room >= 1; --room)
            ASSERT_TRUE(issue(second, "S" + tag + "-" + RoomText(room), room));
        EXPECT_TRUE(std::filesystem::exists(first.Spool()));
        EXPECT_TRUE(std::filesystem::exists(second.Spool()));
        if (c.olderLast) {
            secondProxy.Forward();
            ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(second.Spool()); }));
            firstProxy.Forward();
        } else {
            firstProxy.Forward();
            secondProxy.Forward();
        }
        ASSERT_TRUE(SpoolsDelivered()) << Logs();

        const TRows later = database_.Query(
            "select r.RoomNo from T_Room r join T_IssueCardRecord i on i.RoomNo = r.RoomNo "
            "and i.RegisterId = 'S" +
            tag + "-' || substr(r.RoomNo, 5) where r.LastCheckInTime = i.LastCheckInTime");
        EXPECT_EQ(later.size(), static_cast<size_t>(Rooms));
        EXPECT_EQ(database_.Query("select count(*), count(distinct RegisterId) from "
                                  "T_IssueCardRecord where RegisterId like '_" +
                                  tag + "-%'"),
                  (TRows{{std::to_string(2 * Rooms), std::to_string(2 * Rooms)}}));
    }
    EXPECT_EQ(Logs().find("deadlock"), std::string::npos) << Logs();
}

// A server with few connection slots, just above what the two desks keep open, under a load
// with bursts of requests for a few rooms: every request is answered, every new card issued;
// a copy whose room hold cannot be had is refused, never given another start than its room's
// kept one: every copy starts at one of its room's new cards, none before a new card
// answered before it was asked for, and each room keeps its latest new card's start.
TEST(SharedStoreFewSlots, NoCopyWithAnotherStartWhenTheSlotsRunOut) {
    // Two desks, each its owner's connection, the probe's, and its few hold connections.
    constexpr int Slots = 14;
    vorsk::test::TOwnServer server(Slots);
    ASSERT_FALSE(server.Host().empty());
    TDesk deskA(server.OptionSection(), 1000, true), deskB(server.OptionSection(), 500000, true);
    ASSERT_EQ(deskA.CreateRecordStore(), 0);
    ASSERT_TRUE(deskA.Start()) << deskA.Server().Describe();
    ASSERT_TRUE(deskB.Start()) << deskB.Server().Describe();
    // Every room has a new card in the store before the load: a copy for a room the store
    // does not know yet starts now (and makes the room), which is no start of a new card.
    constexpr int Rooms = 4;
    for (int room = 1; room <= Rooms; ++room)
        ASSERT_TRUE(Answered200(deskA.Issue("first-" + RoomText(room), RoomText(room), false)));
    ASSERT_FALSE(std::filesystem::exists(deskA.Spool())) << deskA.Server().LogBytes();
    TLoad load({&deskA, &deskB}, 16, Rooms, 40);
    const std::vector<TRequest> requests = load.Finish();
    EXPECT_EQ(deskA.Server().Stop(), 0);
    EXPECT_EQ(deskB.Server().Stop(), 0);

    const TStored stored(
        [&](const std::string& sql) { return vorsk::test::Rows(server.Host(), "vorsk", sql); });
    ExpectEveryIssueStoredOnce(requests, stored);
    EXPECT_EQ(StaleCopies(requests, stored, Clock::time_point{}), 0);
    int strangers = 0, copies = 0;
    for (const TRequest& request : requests) {
        if (!request.copy || !request.ok) continue;
        ++copies;
        const auto start = stored.start.find(request.registerId);
        const auto& starts = stored.newCardStarts.at("0001" + request.room);
        if (start == stored.start.end() || starts.count(start->second) == 0) ++strangers;
    }
    EXPECT_GT(copies, 0);
    EXPECT_EQ(strangers, 0);
}

}  // namespace
