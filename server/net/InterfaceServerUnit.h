#pragma once
// The listener of one interface mode, without any window. It knows only what it is handed:
// the port, the mode's plug and the two lines it reports. The main window owns one; the
// headless run owns one too (both built by CreateModeListener). StartListening and
// StopListening run on the owner's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "MessageHandlerUnit.h"
#include "PeerFilterUnit.h"

class TConnection;

// The stack of each connection thread. An exchange was measured to touch at most 20 KiB of
// its stack, 8 KiB of it the thread's own start (the resident pages of the stacks after
// exchanges of the door lock handler with the SQLite record store, the police handler with
// the reader library and the member handler, all with the simulated drivers); the rest is
// headroom for a real driver's own calls. Sanitizer builds, whose frames are several times larger,
// get four times as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t ConnectionStackBytes = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t ConnectionStackBytes = 1024 * 1024;
#else
constexpr std::size_t ConnectionStackBytes = 256 * 1024;
#endif
#else
constexpr std::size_t ConnectionStackBytes = 256 * 1024;
#endif

class TListenError : public std::runtime_error {
public:
    explicit TListenError(const std::string& text, bool portInUse = false)
        : std::runtime_error(text), portInUse_(portInUse) {}
    // The port is bound by another socket (another server, or the service).
    bool PortInUse() const { return portInUse_; }

private:
    bool portInUse_;
};

// The exchange on one connection, on that connection's thread: creates the mode's
// handler, reads the request (failing once no byte has come for idleLimit; zero waits for
// ever), runs HandleMessage, releases the handler. Errors end the exchange quietly; the
// caller closes the connection. requestRead, when given, is called once the whole request
// has arrived; when it returns false the exchange ends there, without handling the request.
void ServeConnection(const TInterfacePlug& plug, TConnection& connection,
                     const std::function<bool()>& requestRead = {},
                     std::chrono::milliseconds idleLimit = std::chrono::milliseconds::zero());

class TInterfaceServer {
public:
    // appendLine receives startLine and stopLine (UTF-8) on the calling thread of
    // StartListening and StopListening.
    TInterfaceServer(int32_t port, TInterfacePlug plug, std::string startLine, std::string stopLine,
                     std::function<void(const std::string&)> appendLine);
    // Stops listening if still listening.
    ~TInterfaceServer();

    // Before StartListening only. The peers to serve: a connection from any other address
    // is closed right after accept, before anything is read. Default: every peer.
    void SetPeerFilter(TPeerFilter filter);
    // Before StartListening only. Receives entries for the daily log (code-page text): a
    // failed bind, naming the port, on the thread of StartListening; a refused peer, at
    // most once per address per minute of Clock(), on the accepting thread. Must be
    // thread-safe and must not throw.
    void SetLogEntrySink(std::function<void(const std::string&)> writeEntry);
    TInterfaceServer(const TInterfaceServer&) = delete;
    TInterfaceServer& operator=(const TInterfaceServer&) = delete;

    // A connection that sends no byte for this long while its request is incomplete is
    // closed; zero (the default) waits for ever. Set before StartListening.
    void SetIdleTimeout(std::chrono::seconds idleTimeout);

    // Appends the start line, then binds the port on all IPv4 addresses (backlog 15,
    // SO_REUSEADDR) and starts the connection threads: a pool of threads parked in accept
    // on the listening socket, 32 from the start, each serving the connection it accepts
    // (after the peer check, on that thread) and parking again afterwards. A thread that takes
    // a connection while fewer than 16 others are parked starts another, so there is one
    // thread per connection and no limit on their number; parked threads beyond the first 32 end
    // after about 30 s without a connection. The threads have stacks of ConnectionStackBytes;
    // the program bounds its malloc arenas at its start (app/MallocArenasUnit.h), so that held
    // connections do not each reserve an arena.
    // Throws TListenError("Could not bind socket. Address and port are already in use.")
    // when the port is taken; the start line stands all the same, and the log entry sink
    // receives "Could not listen on port <port>: <the error's text>".
    void StartListening();

    // Stops accepting at once (the parked threads end) and closes the connections that have
    // not delivered a whole request; the exchanges that have one go on and answer. Waits for
    // the connection threads, looking every 250 ms, at most 5000 ms in all; shuts down the
    // connections still open then, and appends the stop line. The listening socket is
    // closed once the last thread that may wait in accept on it has left. Returns false when
    // threads were still running: they go on in the background and keep the listener's own state
    // alive; the caller must not release the devices they reach.
    bool StopListening();

    bool Listening() const;
    // Any thread: listening, the pool has threads, and the listening socket still takes
    // connections (the kernel says it is in the listening state).
    bool Accepting() const;
    // The bound port (useful with port 0); 0 when not listening.
    uint16_t BoundPort() const;

private:
    struct TState;
    std::shared_ptr<TState> state_;
};
