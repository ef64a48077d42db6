#include "ServiceHealthUnit.h"

#include <utility>

TServiceHealth::TServiceHealth(TServiceProbes probes,
                               std::chrono::steady_clock::duration storeHungAfter)
    : probes_(std::move(probes)), storeHungAfter_(storeHungAfter) {}

TServiceHealthReport TServiceHealth::Check() const {
    if (probes_.ListenerAccepting && !probes_.ListenerAccepting())
        return {false, "the listener does not accept connections"};
    if (probes_.StoreBusyFor) {
        const auto busy = probes_.StoreBusyFor();
        if (busy && *busy >= storeHungAfter_)
            return {false,
                    "the record store's owner thread has been at one piece of work for " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::seconds>(*busy).count()) +
                        " s"};
    }
    return {};
}

TServiceWatch::TServiceWatch(TServiceHealth health, std::chrono::steady_clock::duration interval,
                             std::function<std::string(const TServiceHealthReport&)> status,
                             std::function<void(const std::string&)> send,
                             std::function<void(const TServiceHealthReport&)> changed)
    : health_(std::move(health)),
      interval_(interval),
      status_(std::move(status)),
      send_(std::move(send)),
      changed_(std::move(changed)),
      thread_([this] { Run(); }) {}

TServiceWatch::~TServiceWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TServiceWatch::Run() {
    TServiceHealthReport last;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        const TServiceHealthReport report = health_.Check();
        if (report.Healthy != last.Healthy) {
            if (changed_) changed_(report);
            last = report;
        }
        if (send_) {
            send_("STATUS=" + (status_ ? status_(report) : report.Problem));
            if (report.Healthy) send_("WATCHDOG=1");
        }
        lock.lock();
        wake_.wait_for(lock, interval_, [&] { return stopping_; });
    }
}
