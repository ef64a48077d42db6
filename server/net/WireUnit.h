#pragma once
// The wire exchange with the PMS: one request document ended by a NUL byte, one response
// document ended by a NUL byte, UTF-8 on the wire.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// The largest accepted request, in bytes before the NUL.
constexpr std::size_t MaxRequestBytes = 16384;

// The socket calls of the exchange that can go wrong in ways a loopback test cannot bring
// about, as their POSIX namesakes (-1 with errno on failure), so that a test can plant the
// fault (a send that takes only part of the bytes, or is interrupted by a signal).
// Implementations must be thread-safe: every connection thread calls them.
class TSocketEnv {
public:
    virtual ~TSocketEnv() = default;
    virtual ssize_t Send(int socket, const void* bytes, std::size_t count, int flags);
};

// The real calls.
TSocketEnv& DefaultSocketEnv();

// One accepted TCP connection; owns its socket and closes it on destruction. env must
// outlive the connection.
// Shutdown may be called from another thread (the listener's stop) to wake a blocked read.
class TConnection {
public:
    explicit TConnection(int socket, TSocketEnv& env = DefaultSocketEnv());
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    int Socket() const { return socket_; }
    TSocketEnv& Env() const { return env_; }
    // Shuts both directions down; a blocked read returns. Thread-safe, idempotent.
    void Shutdown();

    // Bytes received after the request's NUL stay here, unread by anyone.
    std::string& Pending() { return pending_; }

private:
    int socket_;
    TSocketEnv& env_;
    std::string pending_;
};

class TWireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one request: waits for the NUL, without a time limit when idleLimit is zero (the
// default), else failing once no byte has arrived for idleLimit while the request is
// incomplete. Throws TWireError when the peer closes before the NUL, more than
// MaxRequestBytes arrive before it, or the idle limit runs out. Invalid UTF-8 gives empty
// text. Holds no buffer while nothing has arrived; its buffer grows with the bytes received.
// Each receive takes what is waiting without asking the kernel first; only a receive that
// finds nothing waits (poll).
std::u16string ReadRequest(TConnection& connection,
                           std::chrono::milliseconds idleLimit = std::chrono::milliseconds::zero());

// Converts the code-page response to UTF-8, appends one NUL and writes it in one write
// operation: a send that takes only part of the bytes, or is interrupted by a signal, goes on
// with the rest until all are sent. Never fails: write errors (a PMS that has gone) are
// dropped.
void WriteResponse(TConnection& connection, std::string_view codePageText) noexcept;

// Ends an exchange before its connection is closed: shuts the sending side, so the PMS gets
// the whole response and then a normal end, and reads and drops whatever the PMS still sends
// (bytes after the request's NUL, the rest of a request that was too long) until the PMS
// closes, for at most DrainLimitMs and DrainMaxBytes. Unread bytes would turn the close into a
// reset that can cost the PMS the response. Nothing read here is handled. Never fails.
constexpr int DrainLimitMs = 1000;
constexpr std::size_t DrainMaxBytes = 4 * 1024 * 1024;
void FinishExchange(TConnection& connection) noexcept;
