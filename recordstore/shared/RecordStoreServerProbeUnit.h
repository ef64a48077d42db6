#pragma once
// TServerProbe: for a PostgreSQL store, whether its server is away, and one background thread
// that tries to reach it again. A connection attempt that runs into its time-out (a host that
// takes the connection and never answers) marks the server away; from then on CheckReachable
// fails at once with that attempt's error, so that no operation or room hold waits for a
// connection attempt (records and new starts go to the spool at once, copies are refused at
// once), while the background thread tries every ConnectPauseSeconds until one succeeds.
//
// Thread-safe: the store's owner thread and the issue steps' threads use it at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "RecordStoreEnvUnit.h"
#include "RecordStoreLocationUnit.h"

// How long the background thread waits between its attempts to reach a server that is away.
constexpr int ConnectPauseSeconds = 5;

class TServerProbe {
public:
    // Starts the background thread, which waits until the server is marked away.
    TServerProbe(TRecordStoreLocation location, TRecordStoreEnv& env);
    // Ends the thread (an attempt under way runs out first).
    ~TServerProbe();
    TServerProbe(const TServerProbe&) = delete;
    TServerProbe& operator=(const TServerProbe&) = delete;

    // Throws TRecordStoreError with the last attempt's error while the server is away.
    void CheckReachable();
    // Whether the server counts as away just now.
    bool Away();
    // Marks the server away when an attempt begun at began failed slowly (a time-out, not a
    // refusal, which costs nothing to try again).
    void NoteFailedAttempt(std::chrono::steady_clock::time_point began, const std::string& error);
    // Marks the server away: a statement ran past its time limit (the server holds it, or
    // does not answer at all), and the next one would wait as long.
    void MarkAway(const std::string& error);

private:
    void Loop();

    const TRecordStoreLocation location_;
    TRecordStoreEnv& env_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool away_ = false;      // guarded by mutex_
    std::string error_;      // guarded by mutex_: the last failed attempt's
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};
