#pragma once
// TServiceNotifier: tells the service manager how the headless server is, through
// libsystemd's sd_notify: READY=1 once the listener accepts, STATUS= lines, WATCHDOG=1 while
// healthy and STOPPING=1 at the stop. Outside a service manager (no NOTIFY_SOCKET in the
// environment) every call does nothing. The headless run owns one; any thread may call it
// (each call is one datagram of its own).

#include <chrono>
#include <string>

class TServiceNotifier {
public:
    // Reads the environment once: whether a manager listens, and its watchdog time.
    TServiceNotifier();

    // Whether a service manager listens (NOTIFY_SOCKET is set).
    bool Active() const { return active_; }
    // The manager's watchdog time (WatchdogSec=); zero when it keeps none or is absent.
    std::chrono::microseconds WatchdogTime() const { return watchdogTime_; }

    // Sends one or more "NAME=value" lines (separated by line feeds) as one message.
    void Send(const std::string& lines) const;
    void Ready(const std::string& status) const { Send("READY=1\nSTATUS=" + status); }
    void Status(const std::string& status) const { Send("STATUS=" + status); }
    void Watchdog() const { Send("WATCHDOG=1"); }
    void Stopping() const { Send("STOPPING=1"); }

private:
    bool active_ = false;
    std::chrono::microseconds watchdogTime_{0};
};
