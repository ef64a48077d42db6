#pragma once
// TServiceHealth decides from two probes whether the headless server is healthy: its listener
// is accepting, and the record store's owner thread makes progress (it is not busy with one
// piece of work longer than a bound). TServiceWatch asks it on a thread of its own at a
// steady pace and feeds the service manager's watchdog only while the answer is healthy, so
// that a server whose listener died or whose store hangs is restarted.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Longer than any one piece of the store's work takes when it is not hung: a batch of
// statements each bounded by the statement time-out, a server's connection time-out.
constexpr std::chrono::seconds StoreHungAfter{60};

struct TServiceProbes {
    // Whether the listener takes connections. Called on the watch's thread; must not block.
    std::function<bool()> ListenerAccepting;
    // How long the store's owner thread has been at its current work, nothing while it
    // waits. Empty function: no store to watch. Called on the watch's thread; must not block.
    std::function<std::optional<std::chrono::steady_clock::duration>()> StoreBusyFor;
};

struct TServiceHealthReport {
    bool Healthy = true;
    std::string Problem;  // UTF-8; empty when healthy
};

class TServiceHealth {
public:
    TServiceHealth(TServiceProbes probes, std::chrono::steady_clock::duration storeHungAfter);
    // Asks both probes; the first that fails names the problem.
    TServiceHealthReport Check() const;

private:
    TServiceProbes probes_;
    std::chrono::steady_clock::duration storeHungAfter_;
};

class TServiceWatch {
public:
    // send receives the lines for the service manager ("WATCHDOG=1", "STATUS=..."); status
    // gives the STATUS= text for a report; changed is told each change of health (the first
    // report only when it is not healthy). All
    // three are called on the watch's thread only. (A change is healthy to not healthy or
    // back; the problem's own text may change meanwhile.) Every interval, at once first: a check,
    // STATUS= and, while healthy, WATCHDOG=1.
    TServiceWatch(TServiceHealth health, std::chrono::steady_clock::duration interval,
                  std::function<std::string(const TServiceHealthReport&)> status,
                  std::function<void(const std::string&)> send,
                  std::function<void(const TServiceHealthReport&)> changed = {});
    // Stops the thread and waits for it.
    ~TServiceWatch();
    TServiceWatch(const TServiceWatch&) = delete;
    TServiceWatch& operator=(const TServiceWatch&) = delete;

private:
    void Run();

    const TServiceHealth health_;
    const std::chrono::steady_clock::duration interval_;
    const std::function<std::string(const TServiceHealthReport&)> status_;
    const std::function<void(const std::string&)> send_;
    const std::function<void(const TServiceHealthReport&)> changed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};
