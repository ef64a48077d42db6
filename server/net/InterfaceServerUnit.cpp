#include "InterfaceServerUnit.h"

#include <netinet/in.h>
#include <sys/socket.h>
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

const char* const PortInUseText = "Could not bind socket. Address and port are already in use.";

std::string SocketErrorText(const char* what, int error) {
    return std::string("Could not ") + what + " socket: " + std::system_category().message(error);
}

}  // namespace

void ServeConnection(const TInterfacePlug& plug, TConnection& connection,
                     const std::function<bool()>& requestRead) {
    try {
        std::unique_ptr<TMessageHandler> handler;
        if (plug.CreateHandler) handler = plug.CreateHandler();
        std::u16string request = ReadRequest(connection);
        if (requestRead && !requestRead()) return;
        if (handler) handler->HandleMessage(connection, request);
    } catch (...) {
        // The exchange ends here: no response, no report; the listener goes on.
    }
}

// Everything the accepting thread and the connection threads use. Each of those threads
// holds a shared_ptr to it, so a connection thread that outlives StopListening (and the
// TInterfaceServer) still finds its state; it never reaches anything the owner releases.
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
    // Set before the accepting thread starts; read-only afterwards.
    TPeerFilter peerFilter;
    std::function<void(const std::string&)> writeLogEntry;
    TRefusalLog refusals;  // thread-safe of its own

    // Set before the accepting thread starts; read-only afterwards.
    std::chrono::seconds idleTimeout{0};

    // Guards everything below.
    std::mutex mutex;
    std::condition_variable threadEnded;
    int listenSocket = -1;
    uint16_t boundPort = 0;
    bool listening = false;
    std::thread acceptThread;  // joined by StopListening, on the owner's thread
    // Connections being served, each with whether its whole request has arrived. Shutdown is
    // only called on them under the mutex, and a connection thread takes its connection out
    // before the socket is closed.
    std::map<std::shared_ptr<TConnection>, bool> openConnections;
    // Set by StopListening: connections without a whole request are shut down, and a request
    // completed after that is not handled.
    bool draining = false;
    std::size_t runningThreads = 0;

    void Listen(const std::shared_ptr<TState>& self);
    // Runs on the accepting thread with the listening socket, which StopListening closes
    // only after joining that thread.
    void Accept(const std::shared_ptr<TState>& self, int socket);
    bool Admit(int socket, const sockaddr_in& peer);
    void StartConnectionThread(const std::shared_ptr<TState>& self, int socket);
    void Serve(std::shared_ptr<TConnection> connection);
};

void TInterfaceServer::TState::Accept(const std::shared_ptr<TState>& self, int listenSocket) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        int socket =
            ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (socket >= 0) {
            if (Admit(socket, peer)) StartConnectionThread(self, socket);
            continue;
        }
        int error = errno;
        {
            std::lock_guard lock(mutex);
            if (!listening) return;
        }
        if (error == EINTR || error == ECONNABORTED) continue;
        // Out of descriptors or memory: give the running exchanges a moment to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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

void TInterfaceServer::TState::StartConnectionThread(const std::shared_ptr<TState>& self,
                                                     int socket) {
    std::shared_ptr<TConnection> connection;
    try {
        connection = std::make_shared<TConnection>(socket);
    } catch (...) {
        ::close(socket);
        return;
    }
    if (idleTimeout.count() > 0) {
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(idleTimeout.count());
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    {
        std::lock_guard lock(mutex);
        if (!listening) return;  // the stop came first; the connection closes unserved
        try {
            openConnections.emplace(connection, false);
        } catch (...) {
            return;
        }
        ++runningThreads;
    }
    // The thread holds the only reference besides the registry, so its close is the last.
    std::shared_ptr<TConnection> registered = connection;
    try {
        std::thread([self, connection = std::move(connection)]() mutable {
            self->Serve(std::move(connection));
        }).detach();
        registered.reset();
    } catch (...) {
        std::lock_guard lock(mutex);
        openConnections.erase(registered);
        --runningThreads;
        threadEnded.notify_all();
    }
}

void TInterfaceServer::TState::Serve(std::shared_ptr<TConnection> connection) {
    ServeConnection(plug, *connection, [this, &connection] {
        std::lock_guard lock(mutex);
        if (draining) return false;  // shut down by the stop: nobody hears an answer
        openConnections[connection] = true;
        return true;
    });
    FinishExchange(*connection);
    {
        std::lock_guard lock(mutex);
        openConnections.erase(connection);
    }
    connection.reset();  // the last owner: closes the socket
    std::lock_guard lock(mutex);
    --runningThreads;
    threadEnded.notify_all();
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
    std::lock_guard lock(state.mutex);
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
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(state.port));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(socket, ListenBacklog) != 0) fail("listen on");
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("read");

    state.listenSocket = socket;
    state.boundPort = ntohs(address.sin_port);
    state.listening = true;
    state.draining = false;
    try {
        state.acceptThread = std::thread([self, socket] { self->Accept(self, socket); });
    } catch (const std::system_error& error) {
        state.listening = false;
        state.boundPort = 0;
        state.listenSocket = -1;
        ::close(socket);
        throw TListenError(std::string("Could not start the listener: ") + error.what());
    }
}

bool TInterfaceServer::StopListening() {
    TState& state = *state_;
    std::thread acceptThread;
    int listenSocket = -1;
    {
        std::lock_guard lock(state.mutex);
        if (state.listening) {
            state.listening = false;
            state.boundPort = 0;
            listenSocket = std::exchange(state.listenSocket, -1);
            ::shutdown(listenSocket, SHUT_RDWR);  // a blocked accept returns
            acceptThread = std::move(state.acceptThread);
        }
    }
    if (acceptThread.joinable()) acceptThread.join();
    if (listenSocket >= 0) ::close(listenSocket);

    bool ended;
    {
        std::unique_lock lock(state.mutex);
        state.draining = true;
        for (const auto& [connection, requestRead] : state.openConnections)
            if (!requestRead) connection->Shutdown();
        auto deadline = std::chrono::steady_clock::now() + StopWaitLimit;
        while (state.runningThreads > 0 && std::chrono::steady_clock::now() < deadline) {
            state.threadEnded.wait_for(lock, StopPollInterval);
        }
        ended = state.runningThreads == 0;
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
    if (!state_->listening || state_->listenSocket < 0) return false;
    int accepting = 0;
    socklen_t length = sizeof accepting;
    return ::getsockopt(state_->listenSocket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) ==
               0 &&
           accepting != 0;
}

uint16_t TInterfaceServer::BoundPort() const {
    std::lock_guard lock(state_->mutex);
    return state_->boundPort;
}
