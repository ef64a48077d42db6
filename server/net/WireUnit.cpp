#include "WireUnit.h"

#include <poll.h>
#include <sys/socket.h>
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

// The request buffer grows by at most this much at a time: enough to tell a too-long request
// from a full one.
constexpr std::size_t ReadChunkBytes = MaxRequestBytes + 1;
// One receive takes at most this much.
constexpr std::size_t ReceiveChunkBytes = 1024;

// The bytes of one request as they arrive: a buffer that grows with what the PMS has sent
// (by doubling, and never by more than one receive has brought) and is never cleared before
// the received bytes overwrite it.
class TRequestBytes {
public:
    explicit TRequestBytes(std::string_view first) { Append(first.data(), first.size()); }

    const char* Data() const { return bytes_.get(); }
    std::size_t Size() const { return size_; }

    void Append(const char* more, std::size_t count) {
        if (count == 0) return;
        std::size_t wanted = size_ + count;
        if (wanted > capacity_) {
            std::size_t capacity =
                std::min(std::max(wanted, capacity_ * 2), size_ + ReadChunkBytes);
            capacity = std::max(capacity, wanted);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
            bytes_ = std::move(grown);
            capacity_ = capacity;
        }
        std::memcpy(bytes_.get() + size_, more, count);
        size_ = wanted;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

[[noreturn]] void ThrowConnectionError(int error) {
    throw TWireError("Connection error: " + std::system_category().message(error));
}

// Waits until the socket has bytes, its end or an error, for at most idleLimit (zero: for
// ever); throws when the limit runs out.
void WaitForBytes(int socket, std::chrono::milliseconds idleLimit) {
    const int timeoutMs = idleLimit.count() > 0
                              ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                    idleLimit.count(), INT32_MAX))
                              : -1;
    pollfd ready{socket, POLLIN, 0};
    for (;;) {
        int polled = ::poll(&ready, 1, timeoutMs);
        if (polled > 0) return;
        if (polled == 0) ThrowConnectionError(EAGAIN);
        if (errno != EINTR) ThrowConnectionError(errno);
    }
}

}  // namespace

ssize_t TSocketEnv::Send(int socket, const void* bytes, std::size_t count, int flags) {
    return ::send(socket, bytes, count, flags);
}

TSocketEnv& DefaultSocketEnv() {
    static TSocketEnv env;
    return env;
}

TConnection::TConnection(int socket, TSocketEnv& env) : socket_(socket), env_(env) {}

TConnection::~TConnection() {
    if (socket_ >= 0) ::close(socket_);
}

void TConnection::Shutdown() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

std::u16string ReadRequest(TConnection& connection, std::chrono::milliseconds idleLimit) {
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

        // What is waiting, taken without waiting; only when nothing is does the thread wait.
        // A small chunk on the thread's stack (a request takes one receive or a few), so that
        // a connection waiting for the rest of its request touches no page of its stack
        // beyond the ones its calls need anyway (a larger chunk costs held connections a page
        // each).
        char chunk[ReceiveChunkBytes];
        ssize_t got = ::recv(connection.Socket(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitForBytes(connection.Socket(), idleLimit);
                continue;
            }
            ThrowConnectionError(errno);
        }
        if (got == 0) throw TWireError("Connection closed gracefully");
        received.Append(chunk, static_cast<std::size_t>(got));
    }
}

void WriteResponse(TConnection& connection, std::string_view codePageText) noexcept {
    try {
        std::string bytes = CodePageToUtf8(codePageText);
        bytes.push_back('\0');
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t sent =
                connection.Env().Send(connection.Socket(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;  // a signal came before any byte went
                return;                        // the PMS has gone: the response is dropped
            }
            // A signal (or a full buffer) after some bytes went: the rest follows.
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
