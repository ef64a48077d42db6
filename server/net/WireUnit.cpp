#include "WireUnit.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "CodePageUnit.h"

namespace {

// One read takes at most this much: enough to tell a too-long request from a full one.
constexpr std::size_t ReadChunkBytes = MaxRequestBytes + 1;

}  // namespace

TConnection::TConnection(int socket) : socket_(socket) {}

TConnection::~TConnection() {
    if (socket_ >= 0) ::close(socket_);
}

void TConnection::Shutdown() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

std::u16string ReadRequest(TConnection& connection) {
    std::string received = std::move(connection.Pending());
    connection.Pending().clear();
    std::size_t searched = 0;
    for (;;) {
        auto end = std::find(received.begin() + static_cast<std::ptrdiff_t>(searched),
                             received.end(), '\0');
        if (end != received.end()) {
            std::size_t length = static_cast<std::size_t>(end - received.begin());
            if (length > MaxRequestBytes) throw TWireError("Request too long");
            connection.Pending().assign(received, length + 1);
            received.resize(length);
            return Utf8ToWide(received).value_or(std::u16string());
        }
        if (received.size() > MaxRequestBytes) throw TWireError("Request too long");
        searched = received.size();

        received.resize(searched + ReadChunkBytes);
        ssize_t got = ::recv(connection.Socket(), received.data() + searched, ReadChunkBytes, 0);
        if (got < 0) {
            int error = errno;
            received.resize(searched);
            if (error == EINTR) continue;
            throw TWireError("Connection error: " + std::system_category().message(error));
        }
        received.resize(searched + static_cast<std::size_t>(got));
        if (got == 0) throw TWireError("Connection closed gracefully");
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
