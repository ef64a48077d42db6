// The real headless server under a service manager's eye: NOTIFY_SOCKET names a datagram
// socket of this test's own, which receives what the server tells (READY, STATUS, WATCHDOG,
// STOPPING).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TempFolder.h"

namespace {

using namespace vorsk::test;

// A datagram socket bound in a temporary folder, as a service manager's notify socket.
class TNotifySocket {
public:
    TNotifySocket() : path_((folder_.Path() / "notify").string()) {
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot bind " << path_;
        timeval tick{0, 200000};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    }
    ~TNotifySocket() { ::close(socket_); }
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;

    const std::string& Path() const { return path_; }

    // Reads messages until a line after the last one found starts with prefix. False when
    // the wait runs out.
    bool WaitForLine(const std::string& prefix, std::chrono::milliseconds wait = DefaultWait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            for (; next_ < lines_.size(); ++next_)
                if (lines_[next_].rfind(prefix, 0) == 0) {
                    found_ = lines_[next_++];
                    return true;
                }
            if (std::chrono::steady_clock::now() > end) return false;
            char buffer[4096];
            const ssize_t length = ::recv(socket_, buffer, sizeof buffer, 0);
            if (length <= 0) continue;
            std::string message(buffer, static_cast<std::size_t>(length));
            for (std::size_t start = 0; start < message.size();) {
                std::size_t stop = message.find('\n', start);
                if (stop == std::string::npos) stop = message.size();
                lines_.push_back(message.substr(start, stop - start));
                start = stop + 1;
            }
        }
    }
    // The line WaitForLine found last.
    const std::string& Found() const { return found_; }
    // Every line received.
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    TTempFolder folder_{"vorsk-notify"};
    std::string path_;
    int socket_ = -1;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;  // the first line WaitForLine has not looked at
    std::string found_;
};

// Sets an environment variable for the test's lifetime.
class TEnvironment {
public:
    TEnvironment(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvironment() { ::unsetenv(name_); }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    const char* name_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(ServiceNotifierTest, HeadlessServerTellsReadyStatusWatchdogAndStopping) {
    TNotifySocket manager;
    const TEnvironment socket("NOTIFY_SOCKET", manager.Path());
    // A watchdog of 0.4 s: the server checks its health every 0.2 s.
    const TEnvironment watchdog("WATCHDOG_USEC", "400000");
    TServerProcess server;
    ASSERT_TRUE(server.Start());

    ASSERT_TRUE(manager.WaitForLine("READY=1")) << Joined(manager.Lines()) << server.Describe();
    const std::string idle = "STATUS=police interface on port " + std::to_string(server.Port()) +
                             "; 0 requests answered; record store SQLite, idle, spool 0; "
                             "last failure: none";
    ASSERT_TRUE(manager.WaitForLine("STATUS=")) << Joined(manager.Lines());
    EXPECT_EQ(manager.Found(), idle);
    ASSERT_TRUE(manager.WaitForLine("WATCHDOG=1")) << Joined(manager.Lines());

    EXPECT_EQ(ExchangeRequest(server.Port(), "").bytes.back(), '\0');
    ASSERT_TRUE(manager.WaitForLine("STATUS=police interface on port " +
                                    std::to_string(server.Port()) + "; 1 requests answered"))
        << Joined(manager.Lines());
    ASSERT_TRUE(manager.WaitForLine("WATCHDOG=1")) << Joined(manager.Lines());

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(manager.WaitForLine("STOPPING=1")) << Joined(manager.Lines());
    for (const std::string& line : manager.Lines())
        EXPECT_EQ(line.find("NOT HEALTHY"), std::string::npos) << line;
}

}  // namespace
