#include "InterfaceServerUnit.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "DateTimeUnit.h"
#include "WireUnit.h"

namespace {

constexpr int ListenBacklog = 15;
constexpr auto StopPollInterval = std::chrono::milliseconds(250);
constexpr auto StopWaitLimit = std::chrono::milliseconds(5000);
// Threads parked in accept from the start, so that the first burst after a start finds
// them waiting; the pool never retires below this.
constexpr std::size_t StartupAcceptors = 32;
// A thread that takes a connection while fewer than this many others wait in accept starts
// one more: during a burst, the threads that take its connections start the new ones side by
// side, rather than the last one to leave accept starting them one after the other.
constexpr std::size_t SpareAcceptors = 16;
// A parked thread beyond StartupAcceptors that has accepted nothing for this long ends (the
// listening socket's receive time-out, which bounds a blocking accept).
constexpr time_t AcceptorIdleSeconds = 30;

const char* const PortInUseText = "Could not bind socket. Address and port are already in use.";

std::string SocketErrorText(const char* what, int error) {
    return std::string("Could not ") + what + " socket: " + std::system_category().message(error);
}

// The listening socket of one run; closed when the last thread that may call accept on it
// lets it go.
struct TListenSocket {
    explicit TListenSocket(int socket) : fd(socket) {}
    ~TListenSocket() { ::close(fd); }
    TListenSocket(const TListenSocket&) = delete;
    TListenSocket& operator=(const TListenSocket&) = delete;
    const int fd;
};

// Starts a detached thread with a stack of ConnectionStackBytes that runs body; false when
// the system has no thread to give (body is then dropped unrun). May throw bad_alloc.
bool StartConnectionThread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setstacksize(&attributes, ConnectionStackBytes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = ::pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<std::function<void()>> run(
                static_cast<std::function<void()>*>(argument));
            (*run)();
            return nullptr;
        },
        owned.get());
    ::pthread_attr_destroy(&attributes);
    if (started != 0) return false;
    owned.release();  // the thread's now
    return true;
}

}  // namespace

void ServeConnection(const TInterfacePlug& plug, TConnection& connection,
                     const std::function<bool()>& requestRead,
                     std::chrono::milliseconds idleLimit) {
    try {
        std::unique_ptr<TMessageHandler> handler;
        if (plug.CreateHandler) handler = plug.CreateHandler();
        std::u16string request = ReadRequest(connection, idleLimit);
        if (requestRead && !requestRead()) return;
        if (handler) handler->HandleMessage(connection, request);
    } catch (...) {
        // The exchange ends here: no response, no report; the listener goes on.
    }
}

// Everything the connection threads use. Each of them holds a shared_ptr to it, so a
// connection thread that outlives StopListening (and the TInterfaceServer) still finds its
// state; it never reaches anything the owner releases.
struct TInterfaceServer::TState {
    TState(int32_t port, TInterfacePlug plug, std::string startLine, std::string stopLine,
           std::function<void(const std::string&)> appendLine)
        : port(port),
          plug(std::move(plug)),
          startLine(std::move(startLine)),
          stopLine(std::move(stopLine)),
          appendLine(std::move(appendLine)) {}

    const int32_t port;
    const TInterfacePlug plug;
    const std::string startLine;
    const std::string stopLine;
    const std::function<void(const std::string&)> appendLine;
    // Set before the threads start; read-only afterwards.
    TPeerFilter peerFilter;
    std::function<void(const std::string&)> writeLogEntry;
    TRefusalLog refusals;  // thread-safe of its own

    // Set before the threads start; read-only afterwards.
    std::chrono::seconds idleTimeout{0};

    // Guards everything below.
    std::mutex mutex;
    std::condition_variable threadEnded;
    // The current run's listening socket; every thread of the pool holds it too.
    std::shared_ptr<TListenSocket> listenSocket;
    uint64_t run = 0;  // counts the starts: a thread of an earlier run ends at once
    uint16_t boundPort = 0;
    bool listening = false;
    // Connections being served, each with whether its whole request has arrived. Shutdown is
    // only called on them under the mutex, and a connection thread takes its connection out
    // before the socket is closed.
    std::map<std::shared_ptr<TConnection>, bool> openConnections;
    // Set by StopListening: connections without a whole request are shut down, and a request
    // completed after that is not handled.
    bool draining = false;
    std::size_t threads = 0;  // of the pool, alive (parked or serving)
    std::size_t parked = 0;   // of those, waiting in accept (or on the way into it)

    void Listen(const std::shared_ptr<TState>& self);
    // Starts one more parked thread, counted in threads and parked under the mutex before;
    // takes the counts back when it cannot. Without the mutex.
    bool AddAcceptor(const std::shared_ptr<TState>& self,
                     const std::shared_ptr<TListenSocket>& listener, uint64_t ofRun);
    // A thread of the pool: accepts, serves, parks again, until the stop or its retirement.
    void Acceptor(const std::shared_ptr<TState>& self, std::shared_ptr<TListenSocket> listener,
                  uint64_t ofRun);
    bool Current(uint64_t ofRun) const { return listening && run == ofRun; }
    bool Admit(int socket, const sockaddr_in& peer);
    void Serve(int socket);
};

bool TInterfaceServer::TState::AddAcceptor(const std::shared_ptr<TState>& self,
                                           const std::shared_ptr<TListenSocket>& listener,
                                           uint64_t ofRun) {
    bool started = false;
    try {
        started = StartConnectionThread(
            [self, listener, ofRun] { self->Acceptor(self, listener, ofRun); });
    } catch (...) {
    }
    if (!started) {
        std::lock_guard lock(mutex);
        --threads;
        --parked;
        threadEnded.notify_all();
    }
    return started;
}

void TInterfaceServer::TState::Acceptor(const std::shared_ptr<TState>& self,
                                        std::shared_ptr<TListenSocket> listener, uint64_t ofRun) {
    bool isParked = true;
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        int socket =
            ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (socket < 0) {
            const int error = errno;
            {
                std::lock_guard lock(mutex);
                if (!Current(ofRun)) break;  // the stop shut the socket down
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    if (parked > StartupAcceptors) break;  // idle beyond the start-up count
                    continue;
                }
            }
            if (error == EINTR || error == ECONNABORTED) continue;
            // Out of descriptors or memory: give the running exchanges a moment to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (!Admit(socket, peer)) continue;
        bool addOne;
        {
            std::lock_guard lock(mutex);
            if (!Current(ofRun)) {
                ::close(socket);  // the stop came first; the connection closes unserved
                break;
            }
            --parked;
            isParked = false;
            addOne = parked < SpareAcceptors;
            if (addOne) {
                ++threads;
                ++parked;
            }
        }
        if (addOne) AddAcceptor(self, listener, ofRun);
        Serve(socket);
        std::lock_guard lock(mutex);
        if (!Current(ofRun)) break;
        ++parked;
        isParked = true;
    }
    listener.reset();  // the last thread to leave closes the listening socket
    std::lock_guard lock(mutex);
    if (isParked) --parked;
    --threads;
    threadEnded.notify_all();
}

// Closes a connection from a peer outside the allow-list before anything is read.
bool TInterfaceServer::TState::Admit(int socket, const sockaddr_in& peer) {
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (peer.sin_family == AF_INET && peerFilter.Allows(address)) return true;
    ::close(socket);
    uint64_t suppressed = 0;
    if (writeLogEntry && refusals.ShouldLog(address, Clock().Now(), suppressed))
        writeLogEntry(TRefusalLog::EntryText(address, suppressed));
    return false;
}

void TInterfaceServer::TState::Serve(int socket) {
    std::shared_ptr<TConnection> connection;
    try {
        connection = std::make_shared<TConnection>(socket);
    } catch (...) {
        ::close(socket);
        return;
    }
    {
        std::lock_guard lock(mutex);
        if (!listening) return;  // the stop came first; the connection closes unserved
        try {
            openConnections.emplace(connection, false);
        } catch (...) {
            return;
        }
    }
    ServeConnection(
        plug, *connection,
        [this, &connection] {
            std::lock_guard lock(mutex);
            if (draining) return false;  // shut down by the stop: nobody hears an answer
            openConnections[connection] = true;
            return true;
        },
        idleTimeout);
    FinishExchange(*connection);
    {
        std::lock_guard lock(mutex);
        openConnections.erase(connection);
    }
    // connection, the last owner, closes the socket here.
}

TInterfaceServer::TInterfaceServer(int32_t port, TInterfacePlug plug, std::string startLine,
                                   std::string stopLine,
                                   std::function<void(const std::string&)> appendLine)
    : state_(std::make_shared<TState>(port, std::move(plug), std::move(startLine),
                                      std::move(stopLine), std::move(appendLine))) {}

void TInterfaceServer::SetIdleTimeout(std::chrono::seconds idleTimeout) {
    state_->idleTimeout = idleTimeout;
}

TInterfaceServer::~TInterfaceServer() {
    if (Listening()) StopListening();
}

void TInterfaceServer::SetPeerFilter(TPeerFilter filter) {
    std::lock_guard lock(state_->mutex);
    if (!state_->listening) state_->peerFilter = std::move(filter);
}

void TInterfaceServer::SetLogEntrySink(std::function<void(const std::string&)> writeEntry) {
    std::lock_guard lock(state_->mutex);
    if (!state_->listening) state_->writeLogEntry = std::move(writeEntry);
}

void TInterfaceServer::StartListening() {
    TState& state = *state_;
    if (state.appendLine) state.appendLine(state.startLine);
    try {
        state.Listen(state_);
    } catch (const TListenError& error) {
        if (state.writeLogEntry)
            state.writeLogEntry("Could not listen on port " + std::to_string(state.port) + ": " +
                                error.what());
        throw;
    }
}

void TInterfaceServer::TState::Listen(const std::shared_ptr<TState>& self) {
    TState& state = *this;
    std::unique_lock lock(state.mutex);
    if (state.listening) return;
    if (state.port < 0 || state.port > 65535) {
        throw TListenError("Could not bind socket: port " + std::to_string(state.port) +
                           " is out of range.");
    }

    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw TListenError(SocketErrorText("create", errno));
    auto fail = [socket](const char* what) {
        int error = errno;
        ::close(socket);
        if (error == EADDRINUSE) throw TListenError(PortInUseText, true);
        throw TListenError(SocketErrorText(what, error));
    };

    int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("set up");
    // Bounds each blocking accept, so that a parked thread beyond the start-up count can end.
    // (Accepted sockets inherit it; the exchange never makes a blocking receive.)
    timeval idle{};
    idle.tv_sec = AcceptorIdleSeconds;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) != 0) fail("set up");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(state.port));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(socket, ListenBacklog) != 0) fail("listen on");
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("read");

    std::shared_ptr<TListenSocket> listener;
    try {
        listener = std::make_shared<TListenSocket>(socket);
    } catch (...) {
        ::close(socket);
        throw;
    }
    state.listenSocket = listener;
    state.boundPort = ntohs(address.sin_port);
    state.listening = true;
    state.draining = false;
    const uint64_t ofRun = ++state.run;
    state.threads += StartupAcceptors;
    state.parked += StartupAcceptors;
    lock.unlock();
    std::size_t started = 0;
    for (std::size_t i = 0; i < StartupAcceptors; ++i)
        if (AddAcceptor(self, listener, ofRun)) ++started;
    if (started > 0) return;

    lock.lock();
    state.listening = false;
    state.boundPort = 0;
    ::shutdown(socket, SHUT_RDWR);
    state.listenSocket.reset();
    throw TListenError("Could not start the listener: no thread could be started");
}

bool TInterfaceServer::StopListening() {
    TState& state = *state_;
    std::shared_ptr<TListenSocket> listener;
    bool ended;
    {
        std::unique_lock lock(state.mutex);
        if (state.listening) {
            state.listening = false;
            state.boundPort = 0;
            listener = std::move(state.listenSocket);
            ::shutdown(listener->fd, SHUT_RDWR);  // every parked accept returns
        }
        state.draining = true;
        for (const auto& [connection, requestRead] : state.openConnections)
            if (!requestRead) connection->Shutdown();
        lock.unlock();
        listener.reset();  // the socket closes with the last parked thread's leaving
        lock.lock();
        auto deadline = std::chrono::steady_clock::now() + StopWaitLimit;
        while (state.threads > 0 && std::chrono::steady_clock::now() < deadline) {
            state.threadEnded.wait_for(lock, StopPollInterval);
        }
        ended = state.threads == 0;
        for (const auto& entry : state.openConnections) entry.first->Shutdown();
    }
    if (state.appendLine) state.appendLine(state.stopLine);
    return ended;
}

bool TInterfaceServer::Listening() const {
    std::lock_guard lock(state_->mutex);
    return state_->listening;
}

bool TInterfaceServer::Accepting() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->listening || !state_->listenSocket || state_->threads == 0) return false;
    int accepting = 0;
    socklen_t length = sizeof accepting;
    return ::getsockopt(state_->listenSocket->fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) ==
               0 &&
           accepting != 0;
}

uint16_t TInterfaceServer::BoundPort() const {
    std::lock_guard lock(state_->mutex);
    return state_->boundPort;
}
