#include "FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ServerProcess.h"

namespace vorsk::test {

namespace {

// A socket closed on destruction.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : fd_(fd) {}
    ~TSocket() { Reset(); }
    TSocket(TSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TSocket& operator=(TSocket&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int Fd() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One direction of a connection: bytes read from one end, waiting to be written to the other.
struct TDirection {
    std::string pending;
    bool ended = false;  // the reading end closed: shut the other end's writing once flushed
    bool shut = false;
};

struct TConnection {
    TSocket client;
    TSocket server;
    TDirection up;    // client to server
    TDirection down;  // server to client
    bool failed = false;
    bool holdWhenReady = false;  // accepted while connections were held once connected
    bool ready = false;          // the server said it is ready for statements
    bool heldReady = false;      // and that was passed on: held from then on
    std::string seen;            // the server's last bytes, for finding that message
};

// PostgreSQL's ReadyForQuery of an idle session: the end of a connection's start-up.
const std::string ReadyForQuery("Z\0\0\0\x05I", 6);

constexpr size_t ChunkBytes = 64 * 1024;

}  // namespace

struct TFaultProxy::TState {
    std::string socketPath;
    TSocket listener;
    TSocket wakeRead, wakeWrite;
    uint16_t port = 0;
    std::atomic<bool> holding{false};
    std::atomic<bool> holdOnceConnected{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::atomic<int> open{0};
    std::atomic<size_t> held{0};
    std::list<TConnection> connections;  // the proxy's thread only
    std::thread thread;

    void Wake() const {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite.Fd(), &byte, 1);
    }

    void Accept() {
        for (;;) {
            const int fd = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            TConnection connection;
            connection.client = TSocket(fd);
            connection.server =
                TSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            // A Unix-domain connect completes at once or fails (EAGAIN: the backlog is full,
            // as a server at its limit; the client then sees its connection closed).
            if (connection.server.Fd() < 0 ||
                ::connect(connection.server.Fd(), reinterpret_cast<sockaddr*>(&address),
                          sizeof address) != 0)
                continue;
            connection.holdWhenReady = holdOnceConnected;
            ++accepted;
            ++open;
            connections.push_back(std::move(connection));
        }
    }

    // Reads what from has into direction; marks it ended when from closed, failed on an error.
    void ReadInto(const TSocket& from, TDirection& direction, bool& failed) {
        char buffer[ChunkBytes];
        for (;;) {
            const ssize_t n = ::recv(from.Fd(), buffer, sizeof buffer, 0);
            if (n > 0) {
                direction.pending.append(buffer, static_cast<size_t>(n));
                if (holding) held += static_cast<size_t>(n);
                continue;
            }
            if (n == 0)
                direction.ended = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                failed = true;
            return;
        }
    }

    void WriteFrom(TDirection& direction, const TSocket& to, bool& failed) {
        while (!direction.pending.empty()) {
            const ssize_t n =
                ::send(to.Fd(), direction.pending.data(), direction.pending.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failed = true;
                return;
            }
            direction.pending.erase(0, static_cast<size_t>(n));
        }
        if (direction.ended && !direction.shut) {
            ::shutdown(to.Fd(), SHUT_WR);
            direction.shut = true;
        }
    }

    // Whether c's bytes pass on now: a connection held once connected lets its start-up
    // (up to the server's ready message, read with the bytes before it) pass.
    bool Passing(const TConnection& c) const {
        return !holding && !(holdOnceConnected && c.heldReady);
    }

    void Loop() {
        while (!stopping) {
            std::vector<pollfd> fds;
            fds.push_back({wakeRead.Fd(), POLLIN, 0});
            fds.push_back({listener.Fd(), POLLIN, 0});
            for (TConnection& c : connections) {
                const bool passing = Passing(c);
                short clientEvents = 0, serverEvents = 0;
                if (!c.up.ended) clientEvents |= POLLIN;
                if (!c.down.ended) serverEvents |= POLLIN;
                if (passing && !c.up.pending.empty()) serverEvents |= POLLOUT;
                if (passing && !c.down.pending.empty()) clientEvents |= POLLOUT;
                // A socket with nothing to wait for is left out (fd -1): a closed peer would
                // report POLLHUP on every round.
                fds.push_back({clientEvents ? c.client.Fd() : -1, clientEvents, 0});
                fds.push_back({serverEvents ? c.server.Fd() : -1, serverEvents, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wakeRead.Fd(), drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) Accept();
            if (!holding) held = 0;
            // Only the connections polled in this round; those accepted just now come next.
            size_t index = 2;
            for (auto it = connections.begin(); it != connections.end() && index < fds.size();
                 index += 2) {
                TConnection& c = *it;
                if (fds[index].revents & (POLLIN | POLLHUP | POLLERR))
                    ReadInto(c.client, c.up, c.failed);
                if (fds[index + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const size_t before = c.down.pending.size();
                    ReadInto(c.server, c.down, c.failed);
                    if (c.holdWhenReady && !c.ready) {
                        c.seen += c.down.pending.substr(before);
                        c.ready = c.seen.find(ReadyForQuery) != std::string::npos;
                        if (c.seen.size() > ReadyForQuery.size())
                            c.seen.erase(0, c.seen.size() - ReadyForQuery.size());
                    }
                }
                const bool passNow = Passing(c);
                if (c.ready) c.heldReady = true;
                if (passNow) {
                    WriteFrom(c.up, c.server, c.failed);
                    WriteFrom(c.down, c.client, c.failed);
                }
                if (c.failed || (c.up.shut && c.down.shut)) {
                    --open;
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
};

TFaultProxy::TFaultProxy(std::string socketPath) : state_(std::make_unique<TState>()) {
    state_->socketPath = std::move(socketPath);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("fault proxy: pipe2 failed");
    state_->wakeRead = TSocket(pipeFds[0]);
    state_->wakeWrite = TSocket(pipeFds[1]);
    for (int attempt = 0; attempt < 100 && state_->listener.Fd() < 0; ++attempt) {
        const uint16_t port = PickFreePort();
        TSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener.Fd() >= 0 &&
            ::bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener.Fd(), 256) == 0) {
            state_->listener = std::move(listener);
            state_->port = port;
        }
    }
    if (state_->listener.Fd() < 0) throw std::runtime_error("fault proxy: cannot listen");
    state_->thread = std::thread([state = state_.get()] { state->Loop(); });
}

TFaultProxy::~TFaultProxy() {
    state_->stopping = true;
    state_->Wake();
    state_->thread.join();
}

uint16_t TFaultProxy::Port() const { return state_->port; }

void TFaultProxy::Hold() {
    state_->holding = true;
    state_->Wake();
}

void TFaultProxy::HoldOnceConnected() {
    state_->holdOnceConnected = true;
    state_->Wake();
}

void TFaultProxy::Forward() {
    state_->holdOnceConnected = false;
    state_->holding = false;
    state_->Wake();
}

int TFaultProxy::Accepted() const { return state_->accepted; }
int TFaultProxy::Open() const { return state_->open; }
size_t TFaultProxy::HeldBytes() const { return state_->held; }

}  // namespace vorsk::test
