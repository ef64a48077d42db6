#pragma once
// Two ends of one TCP connection over 127.0.0.1: the server's end as a TConnection and a
// raw client socket, for driving ReadRequest and WriteResponse byte for byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "WireUnit.h"

class TLoopbackPair {
public:
    // env: the socket calls of the server's end.
    explicit TLoopbackPair(TSocketEnv& env = DefaultSocketEnv()) {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("loopback listener");
        }
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("loopback connect");
        }
        server_ =
            std::make_unique<TConnection>(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), env);
        ::close(listener);
    }
    ~TLoopbackPair() { CloseClient(); }

    TConnection& Server() { return *server_; }

    // Every Send goes out at once in a packet of its own, without waiting to gather more.
    void SendEachPieceAtOnce() {
        int on = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Closes the client's end; with `reset` the server sees a reset instead of an end.
    void CloseClient(bool reset = false) {
        if (client_ < 0) return;
        if (reset) {
            linger hard{1, 0};
            ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(client_);
        client_ = -1;
    }

    // Everything the server wrote until it closed its end (bounded wait of 30 s).
    std::string ReadAllFromServer() {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            pollfd ready{client_, POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1) return bytes;
            ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
            if (got <= 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Reads exactly `count` bytes the server wrote (bounded wait of 30 s).
    std::string ReadFromServer(std::size_t count) {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            pollfd ready{client_, POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1) return bytes;
            ssize_t got = ::recv(client_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int client_ = -1;
    std::unique_ptr<TConnection> server_;
};
