// The service's health: the decision from the two probes, and the watch that feeds the
// watchdog only while healthy, with the real record store whose owner thread is held.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "DoorlockRecordManagerUnit.h"
#include "FaultyRecordStoreEnv.h"
#include "InterfaceServerUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "ServiceHealthUnit.h"
#include "TempFolder.h"

namespace {

using namespace std::chrono_literals;

// The values the two probes return and the verdict expected from them. The problem is empty
// exactly in the healthy cases.
struct THealthCase {
    const char* name;
    bool accepting;
    // No value means that the owner thread is idle; a value is how long it has been at its current
    // work.
    std::optional<std::chrono::steady_clock::duration> storeBusyFor;
    bool healthy;
    const char* problem;
};

// googletest finds this overload by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const THealthCase& c, std::ostream* out) { *out << c.name; }

class ServiceHealthTest : public testing::TestWithParam<THealthCase> {};

TEST_P(ServiceHealthTest, DecidesFromBothProbes) {
    const THealthCase& c = GetParam();
    // The probes read the case by reference, and 60 s is the bound from which a busy store counts
    // as hung.
    const TServiceHealth health({[&] { return c.accepting; }, [&] { return c.storeBusyFor; }}, 60s);
    const TServiceHealthReport report = health.Check();
    EXPECT_EQ(report.Healthy, c.healthy);
    EXPECT_EQ(report.Problem, c.problem);
}

// The bound itself already counts as ill: 59 s passes and 60 s fails. The text gives the measured
// time, so 3600 s is reported as 3600 and not as the bound. When both probes fail, the listener is
// the one named.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceHealthTest,
    testing::Values(
        THealthCase{"AcceptingAndIdle", true, std::nullopt, true, ""},
        THealthCase{"AcceptingAndBusyBelowTheBound", true, 59s, true, ""},
        THealthCase{"StoreBusyAtTheBound", true, 60s, false,
                    "the record store's owner thread has been at one piece of work for 60 s"},
        THealthCase{"StoreBusyLong", true, 3600s, false,
                    "the record store's owner thread has been at one piece of work for 3600 s"},
        THealthCase{"ListenerNotAccepting", false, std::nullopt, false,
                    "the listener does not accept connections"},
        THealthCase{"BothFailTheListenerIsNamed", false, 3600s, false,
                    "the listener does not accept connections"}),
    [](const testing::TestParamInfo<THealthCase>& info) { return std::string(info.param.name); });

// The listener's probe: accepting only between the start and the stop of listening.
TEST(ServiceProbeTest, ListenerAcceptsOnlyWhileListening) {
    TInterfaceServer server(0, TInterfacePlug{}, "", "", [](const std::string&) {});
    EXPECT_FALSE(server.Accepting());
    server.StartListening();
    // Checked without a wait, so the listener has to be accepting by the time StartListening
    // returns.
    EXPECT_TRUE(server.Accepting());
    EXPECT_TRUE(server.StopListening());
    EXPECT_FALSE(server.Accepting());
}

// What the watch sends, as a service manager would receive it.
class TReceivedLines {
public:
    void Add(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    // Waits (bounded) until a line after the first `from` starts with prefix; its index.
    std::optional<std::size_t> WaitFor(const std::string& prefix, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        changed_.wait_for(lock, 30s, [&] {
            // Scans from the given index on every wake-up, so a line that arrived before the call
            // is found as well. The index returned counts from the start of the list, not from the
            // given position.
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (lines_[i].rfind(prefix, 0) == 0) return (found = i), true;
            return false;
        });
        // Empty when the 30 seconds passed without a match.
        return found;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        // A copy made under the lock, so the caller can walk through it while further lines
        // arrive.
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

TEST(ServiceWatchTest, NoWatchdogWhileTheStoreOwnerThreadIsHeld) {
    TTempFolder folder;
    const std::string file = (folder.Path() / "Client.mdb").string();
    const TMaintenanceResult created = CreateRecordStore(RecordStoreLocationOfFile(file));
    ASSERT_TRUE(created.Ok) << created.Error;
    // Declared before the store that uses it, so it is destroyed after the store.
    vorsk::recordstore_test::TFaultyRecordStoreEnv env;
    TRecordStoreLocation location = RecordStoreLocationIn(folder.Path().string() + "/");
    TDoorlockRecordManager store(location, nullptr, env);

    // A read waits in the owner thread's hands for as long as the hold lasts.
    env.Hold();
    // The lookup returns only when the owner thread has served it, so it needs a thread of its own
    // while the hold lasts.
    std::thread reader([&] { store.LookUpLastCheckInTime("0101"); });
    // A failed ASSERT leaves the test early, and destroying a joinable std::thread ends the
    // process. This guard is declared last, so it runs before the reader and the store go; it
    // releases first, because the join would otherwise wait for the held read.
    struct TReleaseAtEnd {
        vorsk::recordstore_test::TFaultyRecordStoreEnv& env;
        std::thread& reader;
        ~TReleaseAtEnd() {
            env.Release();
            if (reader.joinable()) reader.join();
        }
    } releaseAtEnd{env, reader};
    ASSERT_TRUE(env.WaitForQueued(1));
    // A queued read need not have been taken up yet, so the busy state is polled, with a limit.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!store.BusyFor() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_TRUE(store.BusyFor().has_value());

    // This and the list of changes outlive the watch, whose callbacks write to them.
    TReceivedLines received;
    std::vector<bool> changes;
    {
        // Any busy spell counts as hung here, so that the test need not wait for a bound.
        TServiceWatch watch(
            TServiceHealth({[] { return true; }, [&] { return store.BusyFor(); }}, 0s), 10ms,
            [](const TServiceHealthReport& report) {
                return report.Healthy ? std::string("well") : "ill: " + report.Problem;
            },
            [&](const std::string& line) { received.Add(line); },
            [&](const TServiceHealthReport& report) { changes.push_back(report.Healthy); });
        const auto ill = received.WaitFor("STATUS=ill: the record store's owner thread");
        ASSERT_TRUE(ill);
        // A second status line after the first shows that the watch went through another round
        // while the store was still held.
        const auto second = received.WaitFor("STATUS=", *ill + 1);
        ASSERT_TRUE(second);

        env.Release();
        reader.join();
        // Searches from the first line, so a watchdog line sent too early would be found here too.
        const auto well = received.WaitFor("WATCHDOG=1");
        ASSERT_TRUE(well);
        const std::vector<std::string> lines = received.Lines();
        // Covers the lines up to and including the second ill status, all of them sent before the
        // release.
        for (std::size_t i = 0; i <= *second; ++i)
            EXPECT_NE(lines[i], "WATCHDOG=1") << "line " << i;
        EXPECT_EQ(lines[*well - 1], "STATUS=well");
    }
    // Read once the watch is gone. Several ill rounds leave a single false, so the callback
    // reports changes of state and not every check.
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
}

}  // namespace
