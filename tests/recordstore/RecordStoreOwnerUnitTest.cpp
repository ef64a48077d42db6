// The owner thread's handing back of operations: each caller is released by its own
// operation, with that operation's outcome, never before its batch is done; a read of a
// shared store that its caller gave up runs later for nobody and is freed then; a stop while
// callers wait runs what they asked for and returns once they have left.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "RecordStoreFixture.h"
#include "RecordStoreOwnerUnit.h"

namespace {

using namespace vorsk::recordstore_test;

// A gate that operation bodies wait at until the test opens it; shared with bodies that may
// outlive their caller.
struct TGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;  // bodies that came to it
    int passed = 0;   // bodies that went through
    bool Entered(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered >= count; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ++passed;
    }
};

// Callers on threads of their own, each recording what it got back. A caller that is not
// released within a generous bound fails the test; its thread and the owner are then left
// behind (it could only be released by the owner it waits on).
class TCallers {
public:
    explicit TCallers(int count) : results_(count) {}
    ~TCallers() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    void Start(int index, std::function<TOutcome()> call) {
        threads_.emplace_back([this, index, call = std::move(call)] {
            TOutcome outcome = call();
            std::lock_guard lock(mutex_);
            results_[index] = std::move(outcome);
            ++returned_;
            changed_.notify_all();
        });
    }
    // Whether count callers (by default every one started) returned; when not, leaves them and
    // owner behind.
    bool Return(std::unique_ptr<TRecordStoreOwner>& owner, int count = -1) {
        if (count < 0) count = static_cast<int>(threads_.size());
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(60), [&] { return returned_ >= count; }))
            return true;
        for (std::thread& thread : threads_) thread.detach();
        (void)owner.release();
        return false;
    }
    const TOutcome& Result(int index) const { return results_[index]; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int returned_ = 0;
    std::vector<TOutcome> results_;
    std::vector<std::thread> threads_;
};

class RecordStoreOwnerTest : public RecordStoreEngineTest {
protected:
    void SetUp() override {
        RecordStoreEngineTest::SetUp();
        if (HasFatalFailure()) return;
        CreateFile();
        owner_ = std::make_unique<TRecordStoreOwner>(Location(), &log_, env_);
    }
    // A write that leaves "write <index>" as its entry.
    TOutcome Write(int index, TGate* gate = nullptr) {
        TOperation operation;
        operation.Body = [index, gate](TRecordStoreConnection&, TOutcome& outcome) {
            if (gate) gate->Pass();
            outcome.Entries.push_back("write " + std::to_string(index));
        };
        owner_->Perform(operation);
        return operation.Outcome;
    }
    // A read that finds the time <index>.
    TOutcome Read(int index, std::shared_ptr<TGate> gate = nullptr,
                  std::weak_ptr<TOperation>* kept = nullptr) {
        auto operation = std::make_shared<TOperation>();
        operation->Reads = true;
        operation->Body = [index, gate](TRecordStoreConnection&, TOutcome& outcome) {
            if (gate) gate->Pass();
            outcome.Time = index;
        };
        if (kept) *kept = operation;
        return owner_->PerformRead(std::move(operation));
    }
    static bool IsOwn(const TOutcome& outcome, int index) {
        if (index % 2 == 0)
            return outcome.Entries == std::vector<std::string>{"write " + std::to_string(index)};
        return !outcome.Failed && outcome.Time == TDateTime(index);
    }

    std::unique_ptr<TRecordStoreOwner> owner_;
};

INSTANTIATE_TEST_SUITE_P(Engines, RecordStoreOwnerTest,
                         testing::Values(TEngine::SQLite, TEngine::PostgreSQL),
                         [](const auto& info) {
                             return info.param == TEngine::SQLite ? "SQLite" : "PostgreSQL";
                         });

// Writes and reads from many callers at once, in batches of many, of one, and with callers
// that queue while a batch runs: each returns with its own operation's outcome, and only once
// its operation has run.
TEST_P(RecordStoreOwnerTest, EachCallerIsReleasedWithItsOwnOperation) {
    constexpr int Callers = 24;
    const auto call = [&](int index, TGate* gate = nullptr) {
        return [this, index, gate]() -> TOutcome {
            return index % 2 == 0 ? Write(index, gate) : Read(index);
        };
    };
    {  // one batch of all
        TCallers callers(Callers);
        env_.Hold();
        for (int i = 0; i < Callers; ++i) callers.Start(i, call(i));
        ASSERT_TRUE(env_.WaitForQueued(Callers));
        env_.Release();
        ASSERT_TRUE(callers.Return(owner_));
        for (int i = 0; i < Callers; ++i) EXPECT_TRUE(IsOwn(callers.Result(i), i)) << i;
    }
    {  // the first caller's batch runs while the others queue behind it
        TCallers callers(Callers);
        TGate gate;
        env_.Hold();  // counts the queued operations from here
        env_.Release();
        callers.Start(0, call(0, &gate));
        ASSERT_TRUE(gate.Entered(1));
        for (int i = 1; i < Callers; ++i) callers.Start(i, call(i));
        ASSERT_TRUE(env_.WaitForQueued(Callers));
        gate.Open();
        ASSERT_TRUE(callers.Return(owner_));
        for (int i = 0; i < Callers; ++i) EXPECT_TRUE(IsOwn(callers.Result(i), i)) << i;
    }
    {  // callers one after the other, each a batch of its own
        TCallers callers(Callers);
        for (int i = 0; i < Callers; ++i) {
            callers.Start(i, call(i));
            ASSERT_TRUE(callers.Return(owner_, i + 1));
        }
        for (int i = 0; i < Callers; ++i) EXPECT_TRUE(IsOwn(callers.Result(i), i)) << i;
    }
}

// Reads of a shared store that take longer than their callers wait: each caller gets the
// failed answer, the owner thread runs the reads later for nobody and frees them then, and
// the callers after them get their own outcomes.
// While the store is slow (a write failed after waiting for it), a read of a room whose start
// waits in the spool is answered from it at once, even while the owner thread is held at other
// work.
TEST_P(RecordStoreOwnerTest, ACopyOfASpooledRoomWhileTheStoreIsSlowWaitsForNothing) {
    constexpr TDateTime Spooled = 46000.5;
    TOperation failing;
    failing.Body = [](TRecordStoreConnection&, TOutcome&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * SlowFailureMs));
        throw std::runtime_error("the store waited and failed");
    };
    TSpoolEntry start;
    start.IsRoomStart = true;
    start.Room = TRoomStart{"000101", Spooled};
    failing.Spoolable = {start};
    owner_->Perform(failing);
    ASSERT_TRUE(failing.Outcome.Failed);

    TCallers callers(2);
    const auto gate = std::make_shared<TGate>();
    callers.Start(0, [this, gate] { return Read(0, gate); });  // holds the owner thread
    ASSERT_TRUE(gate->Entered(1));
    callers.Start(1, [this] {
        auto operation = std::make_shared<TOperation>();
        operation->Reads = true;
        operation->RoomOfRead = "000101";
        operation->Body = [](TRecordStoreConnection&, TOutcome& outcome) { outcome.Time = 1; };
        return owner_->PerformRead(std::move(operation));
    });
    const bool answered = callers.Return(owner_, 1);
    gate->Open();
    ASSERT_TRUE(answered) << "the copy waited for the owner thread";
    ASSERT_TRUE(callers.Return(owner_));
    EXPECT_FALSE(callers.Result(1).Failed);
    EXPECT_EQ(callers.Result(1).Time, Spooled);
}

// A read of a local file is always waited for: given-up reads exist on a shared store only.
class SharedStoreOwnerTest : public RecordStoreOwnerTest {};

INSTANTIATE_TEST_SUITE_P(Engines, SharedStoreOwnerTest, testing::Values(TEngine::PostgreSQL),
                         [](const auto&) { return "PostgreSQL"; });

TEST_P(SharedStoreOwnerTest, AReadGivenUpRunsLaterForNobodyAndIsFreed) {
    constexpr int Callers = 4;
    auto gate = std::make_shared<TGate>();
    std::vector<std::weak_ptr<TOperation>> kept(Callers);
    TCallers callers(Callers);
    env_.Hold();
    for (int i = 0; i < Callers; ++i)
        callers.Start(i, [this, i, gate, &kept] { return Read(i, gate, &kept[i]); });
    ASSERT_TRUE(env_.WaitForQueued(Callers));
    env_.Release();
    ASSERT_TRUE(callers.Return(owner_));
    // The error names the time the caller waited: the read's limit, and what it took the
    // caller to get going again.
    const std::string late = "the " + DescribeRecordStore(Location()) + " did not answer within ";
    for (int i = 0; i < Callers; ++i) {
        EXPECT_TRUE(callers.Result(i).Failed) << i;
        const std::string& error = callers.Result(i).Error;
        const bool shaped =
            error.size() > late.size() + 3 && error.starts_with(late) && error.ends_with(" ms");
        EXPECT_TRUE(shaped) << error;
        if (shaped) {
            EXPECT_GE(std::atoi(error.c_str() + late.size()), SharedReadLimitMs) << error;
        }
    }
    gate->Open();
    // Queued after the given-up reads: once it is answered they have run and are freed.
    EXPECT_TRUE(IsOwn(Write(0), 0));
    EXPECT_EQ(gate->passed, Callers);
    for (int i = 0; i < Callers; ++i) EXPECT_TRUE(kept[i].expired()) << i;
    EXPECT_TRUE(IsOwn(Read(1), 1));
}

// Whether thread tid of this process sleeps (state S), waiting at most a generous bound.
bool Sleeps(pid_t tid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        const std::string stat = ReadBytes("/proc/self/task/" + std::to_string(tid) + "/stat");
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

// The owner stopped while its thread runs a batch and callers wait behind it: their
// operations run, each caller gets its own outcome, and the stop returns once they have all
// left.
TEST_P(RecordStoreOwnerTest, AStopWhileCallersWaitRunsTheirOperations) {
    constexpr int Callers = 16;
    TCallers callers(Callers);
    TGate gate;
    callers.Start(0, [this, &gate] { return Write(0, &gate); });
    ASSERT_TRUE(gate.Entered(1));
    env_.Hold();  // counts the queued operations from here
    env_.Release();
    for (int i = 1; i < Callers; ++i)
        callers.Start(i, [this, i]() -> TOutcome { return i % 2 == 0 ? Write(i) : Read(i); });
    ASSERT_TRUE(env_.WaitForQueued(Callers - 1));
    std::atomic<pid_t> stopperId{0};
    std::thread stopper([&stopperId, owner = owner_.release()] {
        stopperId = ::gettid();
        delete owner;  // sleeps in it until the owner thread has ended
    });
    while (stopperId == 0) std::this_thread::yield();
    EXPECT_TRUE(Sleeps(stopperId));
    gate.Open();
    if (!callers.Return(owner_)) {
        stopper.detach();  // waits for callers that will never leave
        FAIL() << "callers were left waiting by the stop";
    }
    stopper.join();
    for (int i = 0; i < Callers; ++i) EXPECT_TRUE(IsOwn(callers.Result(i), i)) << i;
}

}  // namespace
