#pragma once
// What the handler fuzz targets share: one exchange through the listener's own connection
// code on a socket pair, a daily log in a folder of its own in memory, and the check that
// stops a run.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "WireUnit.h"

namespace fuzz {

// Ends the run with the broken expectation's text: a finding.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// A fresh folder of the run's own under /dev/shm (or the temporary folder), name its prefix;
// removed with everything in it when the object ends (a static one: at the end of the run).
class TMemoryFolder {
public:
    explicit TMemoryFolder(const char* name) {
        std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
        Require(::mkdtemp(pattern.data()) != nullptr, "a folder of the run's own");
        path_ = pattern;
    }
    ~TMemoryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TMemoryFolder(const TMemoryFolder&) = delete;
    TMemoryFolder& operator=(const TMemoryFolder&) = delete;

    // A name inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sends all of wire, closes the sending side, serves the connection as the listener does
// and returns every byte that came back.
inline std::string RunExchange(const TInterfacePlug& plug, std::string_view wire) {
    int sockets[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0, "a socket pair");
    int size = 1 << 20;
    ::setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(sockets[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    while (!wire.empty()) {
        ssize_t sent = ::send(sockets[0], wire.data(), wire.size(), MSG_NOSIGNAL);
        Require(sent > 0, "the request fits the socket buffer");
        wire.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(sockets[0], SHUT_WR);
    {
        TConnection connection(sockets[1]);
        ServeConnection(plug, connection);
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(sockets[0], buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(sockets[0]);
    return received;
}

// True when wire holds a whole request the listener hands to the handler.
inline bool HoldsWholeRequest(std::string_view wire) {
    const std::size_t nul = wire.find('\0');
    return nul != std::string_view::npos && nul <= MaxRequestBytes;
}

}  // namespace fuzz
