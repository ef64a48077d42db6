#include "WireUnit.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "CodePageUnit.h"

namespace {

// One receive takes at most this much: enough to tell a too-long request from a full one.
constexpr std::size_t ReadChunkBytes = MaxRequestBytes + 1;

// The bytes of one request as they arrive: a buffer that grows with what the PMS has sent
// (by doubling, and never by more than one receive can take) and is never cleared before
// a receive overwrites it.
class TRequestBytes {
public:
    explicit TRequestBytes(std::string_view first) {
        if (!first.empty()) {
            Reserve(first.size());
            std::memcpy(bytes_.get(), first.data(), first.size());
            size_ = first.size();
        }
    }

    const char* Data() const { return bytes_.get(); }
    std::size_t Size() const { return size_; }

    // Room for `more` further bytes (at most ReadChunkBytes); returns the room there is.
    std::size_t Reserve(std::size_t more) {
        more = std::min(more, ReadChunkBytes);
        std::size_t wanted = size_ + more;
        if (wanted > capacity_) {
            std::size_t capacity =
                std::min(std::max(wanted, capacity_ * 2), size_ + ReadChunkBytes);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        return std::min(capacity_ - size_, ReadChunkBytes);
    }
    char* End() { return bytes_.get() + size_; }
    void Received(std::size_t count) { size_ += count; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

[[noreturn]] void ThrowConnectionError(int error) {
    throw TWireError("Connection error: " + std::system_category().message(error));
}

// Waits until the socket has bytes, its end or an error; gives how many bytes are waiting
// (0 at its end or on an error, which the following receive reports). The socket's receive
// time-out (SO_RCVTIMEO, the listener's idle time-out) bounds the wait as it bounds a
// receive.
std::size_t WaitForBytes(int socket) {
    timeval limit{};
    socklen_t limitLength = sizeof limit;
    int timeoutMs = -1;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, &limitLength) == 0 &&
        (limit.tv_sec > 0 || limit.tv_usec > 0))
        timeoutMs = static_cast<int>(std::min<long long>(
            static_cast<long long>(limit.tv_sec) * 1000 + limit.tv_usec / 1000, INT32_MAX));
    pollfd ready{socket, POLLIN, 0};
    for (;;) {
        int polled = ::poll(&ready, 1, timeoutMs);
        if (polled > 0) break;
        if (polled == 0) ThrowConnectionError(EAGAIN);
        if (errno != EINTR) ThrowConnectionError(errno);
    }
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

}  // namespace

TConnection::TConnection(int socket) : socket_(socket) {}

TConnection::~TConnection() {
    if (socket_ >= 0) ::close(socket_);
}

void TConnection::Shutdown() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

std::u16string ReadRequest(TConnection& connection) {
    TRequestBytes received(connection.Pending());
    connection.Pending().clear();
    std::size_t searched = 0;
    for (;;) {
        const void* nul =
            received.Size() == searched
                ? nullptr
                : std::memchr(received.Data() + searched, '\0', received.Size() - searched);
        if (nul != nullptr) {
            std::size_t length =
                static_cast<std::size_t>(static_cast<const char*>(nul) - received.Data());
            if (length > MaxRequestBytes) throw TWireError("Request too long");
            connection.Pending().assign(received.Data() + length + 1, received.Size() - length - 1);
            return Utf8ToWide({received.Data(), length}).value_or(std::u16string());
        }
        if (received.Size() > MaxRequestBytes) throw TWireError("Request too long");
        searched = received.Size();

        std::size_t room =
            received.Reserve(std::max<std::size_t>(WaitForBytes(connection.Socket()), 1));
        ssize_t got = ::recv(connection.Socket(), received.End(), room, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowConnectionError(errno);
        }
        if (got == 0) throw TWireError("Connection closed gracefully");
        received.Received(static_cast<std::size_t>(got));
    }
}

void WriteResponse(TConnection& connection, std::string_view codePageText) noexcept {
    try {
        std::string bytes = CodePageToUtf8(codePageText);
        bytes.push_back('\0');
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t sent = ::send(connection.Socket(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return;  // the PMS has gone: the response is dropped
            }
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    } catch (...) {
        // out of memory while converting: dropped like a failed write
    }
}

void FinishExchange(TConnection& connection) noexcept {
    const int socket = connection.Socket();
    if (socket < 0 || ::shutdown(socket, SHUT_WR) != 0) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DrainLimitMs);
    char buffer[16384];
    std::size_t drained = 0;
    while (drained < DrainMaxBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd ready{socket, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return;
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // the PMS has closed (or the listener's stop shut us down)
        drained += static_cast<std::size_t>(got);
    }
}
