// The peer allow-list of the real VorskPolice --headless: PMS clients bound to 127.0.0.2 and
// 127.0.0.3 (both reach the loopback) are served or closed unread as [SysOption]
// AllowedPeers says, and refusals reach the daily log at most once per address per minute.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "CodePageUnit.h"
#include "ServerProcess.h"

namespace {

using namespace vorsk::test;

// A port below 32768 that could be bound a moment ago.
uint16_t FreeLowPort() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(20000 + random() % 12768);
        int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        const bool free = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(sock);
        if (free) return port;
    }
    return 0;
}

// One exchange from the given local address: connect to 127.0.0.1:port, send the request
// and its NUL, read until the server closes (at most 30 s). Empty when the server closed
// without a byte.
std::string ExchangeFrom(const char* localAddress, uint16_t port, const std::string& request) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, localAddress, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    std::string received;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(sock);
        ADD_FAILURE() << "cannot connect from " << localAddress;
        return received;
    }
    const std::string bytes = request + '\0';
    ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    for (;;) {
        pollfd ready{sock, POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0) break;
        char buffer[4096];
        const ssize_t count = ::recv(sock, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<size_t>(count));
    }
    ::close(sock);
    return received;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

const std::string EmptyResponse = std::string("<PoliceResponse></PoliceResponse>") + '\0';

TEST(AllowedPeersEndToEnd, ServesTheListedPeersAndClosesTheOthersUnread) {
    const struct {
        const char* allowedPeers;  // nullptr: no key at all
        bool servesTwo;            // a client on 127.0.0.2
        bool servesThree;          // a client on 127.0.0.3
    } cases[] = {
        {nullptr, true, true},
        {"", true, true},
        {"127.0.0.2", true, false},
        {"192.168.1.20, 127.0.0.3", false, true},
        {"127.0.0.2/32", true, false},
        {"127.0.0.2/31", true, true},
        {"127.0.0.0/8", true, true},
        {"10.0.0.0/8", false, false},
        // Bad entries are ignored at run; the good ones still apply.
        {"127.0.0.300, 127.0.0.3 localhost", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowedPeers ? c.allowedPeers : "(no key)");
        TServerProcess server;
        const uint16_t port = FreeLowPort();
        std::string options = "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n";
        if (c.allowedPeers) options += std::string("AllowedPeers=") + c.allowedPeers + "\r\n";
        server.WriteFile("Option.ini", options);
        ASSERT_TRUE(server.Start({}, false)) << server.Describe();
        ASSERT_TRUE(server.WaitForStdout("\n")) << server.Describe();

        // Three tries each: a refused peer is closed at once every time, without an answer.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ExchangeFrom("127.0.0.2", port, "<PoliceRequest/>"),
                      c.servesTwo ? EmptyResponse : std::string());
            EXPECT_EQ(ExchangeFrom("127.0.0.3", port, "<PoliceRequest/>"),
                      c.servesThree ? EmptyResponse : std::string());
        }
        EXPECT_EQ(server.Stop(), 0);

        // The handler saw only the served requests; each refused address has one entry.
        const std::string log = server.LogBytes();
        EXPECT_EQ(Count(log, Cp("收到消息")), 3u * (c.servesTwo + c.servesThree)) << log;
        EXPECT_EQ(
            Count(log, "Refused a connection from 127.0.0.2: not in [SysOption] AllowedPeers\r\n"),
            c.servesTwo ? 0u : 1u)
            << log;
        EXPECT_EQ(
            Count(log, "Refused a connection from 127.0.0.3: not in [SysOption] AllowedPeers\r\n"),
            c.servesThree ? 0u : 1u)
            << log;
        if (c.allowedPeers && std::string(c.allowedPeers).find("300") != std::string::npos) {
            EXPECT_EQ(Count(log,
                            "AllowedPeers: \"127.0.0.300\" is neither an IPv4 address nor a "
                            "prefix; ignored"),
                      1u)
                << log;
            EXPECT_EQ(Count(log, "AllowedPeers: \"localhost\""), 1u) << log;
        }
    }
}

TEST(AllowedPeersEndToEnd, ABusyPortEndsTheStartWithoutTheStartLineAndNamesThePort) {
    const uint16_t port = FreeLowPort();
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    TServerProcess server;
    server.WriteFile("Option.ini", "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
    ASSERT_TRUE(server.Start({}, false)) << server.Describe();
    EXPECT_EQ(server.WaitForExit(), 1);
    ::close(holder);
    EXPECT_EQ(server.Stdout(), "");
    EXPECT_EQ(server.Stderr(), "VorskPolice: port " + std::to_string(port) +
                                   ": Could not bind socket. Address and port are already in "
                                   "use.\nVorskPolice: When the service vorskpolice.service runs "
                                   "on this computer, it holds this port: a desk runs either the "
                                   "service or the window, not both (systemctl status "
                                   "vorskpolice.service shows whether it runs).\n");
    EXPECT_NE(server.LogBytes().find(" Could not listen on port " + std::to_string(port) +
                                     ": Could not bind socket. Address and port are already in "
                                     "use.\r\n"),
              std::string::npos)
        << server.LogBytes();
}

}  // namespace
