/*
 * Reads the manager's socket variable and watchdog time once, so that Send needs only a flag to
 * drop messages.
 */
#include "ServiceNotifierUnit.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

TServiceNotifier::TServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // An empty variable counts as unset.
    active_ = socket && *socket;
    uint64_t usec = 0;
    if (active_ && sd_watchdog_enabled(0, &usec) > 0)
        watchdogTime_ = std::chrono::microseconds(usec);
}

void TServiceNotifier::Send(const std::string& lines) const {
    if (active_) sd_notify(0, lines.c_str());
}
