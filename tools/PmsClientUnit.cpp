/*
 * Resolves a server address, then either runs one whole request and response over a fresh TCP
 * connection or leaves a connection waiting in the middle of a request. Callers resolve once and
 * pass the same address to as many connections as they like; the calls share no state through this
 * code. A failed resolve throws, while later socket errors come back as text, in the reply or in
 * the held connection, so a caller checks these instead of catching.
 */
#include "PmsClientUnit.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptor on every return path of PmsExchange. A failed ::socket gives -1, which is
// skipped, and copying is barred because two owners would close the same descriptor twice.
class TSocket {
public:
    explicit TSocket(int socket) : socket_(socket) {}
    ~TSocket() {
        if (socket_ >= 0) ::close(socket_);
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Get() const { return socket_; }

private:
    int socket_;
};

std::string ErrorText(const char* what, int error) {
    return std::string(what) + ": " + std::system_category().message(error);
}

// Milliseconds left for poll; -1 without a time limit.
int PollTimeout(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already passed must give 0: poll takes a negative timeout as no limit, so -5
    // would wait forever instead of timing out at once.
    return static_cast<int>(std::max<decltype(left)>(0, left));
}

}  // namespace

TPmsAddress ResolvePmsAddress(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (result != 0 || found == nullptr) {
        throw std::runtime_error("cannot resolve " + host + " port " + port + ": " +
                                 ::gai_strerror(result));
    }
    TPmsAddress address;
    // The first result is used. It is copied into storage large enough for either address family,
    // so the list can be freed before the address is returned.
    std::memcpy(&address.address, found->ai_addr, found->ai_addrlen);
    address.length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return address;
}

TPmsReply PmsExchange(const TPmsAddress& server, std::string_view request,
                      std::chrono::milliseconds timeout) {
    TPmsReply reply;
    bool limited = timeout.count() > 0;
    // One deadline covers sending and reading together: if sending uses 10 of 30 seconds, 20 are
    // left for the response.
    auto deadline = Clock::now() + timeout;

    TSocket socket(::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0) {
        reply.error = ErrorText("socket", errno);
        return reply;
    }
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&server.address),
                  server.length) != 0) {
        reply.error = ErrorText("connect", errno);
        return reply;
    }
    reply.connected = true;

    std::string frame(request);
    frame.push_back('\0');
    std::string_view rest = frame;
    while (!rest.empty()) {
        pollfd ready{socket.Get(), POLLOUT, 0};
        // Only 0 means that time ran out. When a signal interrupts poll, the code goes on to send,
        // which with MSG_DONTWAIT fails with EAGAIN instead of blocking, and the loop polls again.
        if (::poll(&ready, 1, PollTimeout(limited, deadline)) == 0) {
            reply.error = "timed out while sending the request";
            return reply;
        }
        ssize_t sent = ::send(socket.Get(), rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // The server may have closed early (request too long); what it sent still counts.
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }

    char buffer[65536];
    for (;;) {
        pollfd ready{socket.Get(), POLLIN, 0};
        int polled = ::poll(&ready, 1, PollTimeout(limited, deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            reply.error = "timed out waiting for the response";
            return reply;
        }
        ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            reply.error = got == 0 ? "the server closed the connection without a response"
                                   : ErrorText("the connection failed without a response", errno);
            return reply;
        }
        // The NUL may arrive in any chunk, so each one is searched. Bytes before it are kept even
        // if the exchange later fails, and bytes after it in the chunk are dropped.
        const char* end = std::find(buffer, buffer + got, '\0');
        reply.response.append(buffer, static_cast<std::size_t>(end - buffer));
        if (end != buffer + got) {
            reply.answered = true;
            return reply;
        }
    }
}

TPmsHeldConnection::TPmsHeldConnection(const TPmsAddress& server, std::string_view request)
    : socket_(::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (socket_ < 0) {
        error_ = ErrorText("socket", errno);
        return;
    }
    // On failure the constructor still completes, so the destructor runs and closes the socket;
    // callers learn of the failure from the error text alone.
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
        0) {
        error_ = ErrorText("connect", errno);
        return;
    }
    while (!request.empty()) {
        // A blocking send may take only part of the request, so the loop goes on with the
        // remainder. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        ssize_t sent = ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            error_ = ErrorText("send", errno);
            return;
        }
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
}

TPmsHeldConnection::~TPmsHeldConnection() {
    if (socket_ >= 0) ::close(socket_);
}
