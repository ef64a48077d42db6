#pragma once
// The PMS side of one exchange, for the command-line tools: connect, send the request and
// its NUL, read the response up to its NUL.

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

// A resolved server address.
struct TPmsAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Resolves host and port (numeric or names; IPv4 or IPv6). Throws std::runtime_error with
// a message for a person when the host or port cannot be used.
TPmsAddress ResolvePmsAddress(const std::string& host, const std::string& port);

struct TPmsReply {
    bool connected = false;  // the connection was made
    bool answered = false;   // a response ended by its NUL arrived
    std::string response;    // the bytes before the NUL (what arrived, when not answered)
    std::string error;       // why not answered, for a person
};

// One exchange on a fresh connection. `request` is sent as it is, followed by one NUL.
// Gives up after `timeout` (0: waits as long as it takes). Never throws.
TPmsReply PmsExchange(const TPmsAddress& server, std::string_view request,
                      std::chrono::milliseconds timeout);

// A connection that has sent the start of a request and then waits, as a PMS stuck in
// the middle of sending does: `request` is sent without its NUL. Closed on destruction.
class TPmsHeldConnection {
public:
    TPmsHeldConnection(const TPmsAddress& server, std::string_view request);
    ~TPmsHeldConnection();
    TPmsHeldConnection(const TPmsHeldConnection&) = delete;
    TPmsHeldConnection& operator=(const TPmsHeldConnection&) = delete;

    // Empty when the connection was made and the bytes were sent; else why not.
    const std::string& Error() const { return error_; }

private:
    int socket_ = -1;
    std::string error_;
};
