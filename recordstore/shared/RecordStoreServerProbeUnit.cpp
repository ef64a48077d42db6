/*
 * Remembers whether the server is away and with what error, so that callers get an answer from
 * memory instead of from the network. A slow failure or a statement past its limit sets the flag
 * and wakes the background thread, which tries a connection after each pause and clears the flag
 * when one opens.
 */
#include "RecordStoreServerProbeUnit.h"

#include "RecordStoreConnectionUnit.h"

// The thread starts in the initializer list and uses the mutex and flags at once, so thread_ must
// stay the last member declared.
TServerProbe::TServerProbe(TRecordStoreLocation location, TRecordStoreEnv& env)
    : location_(std::move(location)), env_(env), thread_([this] { Loop(); }) {}

TServerProbe::~TServerProbe() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TServerProbe::CheckReachable() {
    std::lock_guard lock(mutex_);
    if (away_) throw TRecordStoreError(error_);
}

bool TServerProbe::Away() {
    std::lock_guard lock(mutex_);
    return away_;
}

void TServerProbe::NoteFailedAttempt(std::chrono::steady_clock::time_point began,
                                     const std::string& error) {
    if (std::chrono::steady_clock::now() - began < std::chrono::seconds(1)) return;
    MarkAway(error);
}

void TServerProbe::MarkAway(const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        away_ = true;
        error_ = error;
    }
    changed_.notify_all();
}

void TServerProbe::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || away_; });
        // The attempt that marked the server away was just made: the next one after a pause.
        if (changed_.wait_for(lock, std::chrono::seconds(ConnectPauseSeconds),
                              [&] { return stopping_; }))
            return;
        // Unlocked while it connects, so callers are not held up.
        lock.unlock();
        std::string error;
        try {
            TRecordStoreConnection probe(location_, env_);
            probe.Open();
            probe.Close();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        lock.lock();
        if (error.empty())
            away_ = false;
        else
            error_ = error;
    }
}
