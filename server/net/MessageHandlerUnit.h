#pragma once
// The seam through which an interface mode plugs into the listener and the main window: the
// mode's handler and its two window commands. The listener is handed a plug and knows
// nothing else of the mode.

#include <functional>
#include <memory>
#include <string>

class TConnection;

// Answers one request. A handler lives for one connection: the listener creates it on the
// connection's thread before reading the request and releases it after HandleMessage,
// also when reading or handling fails.
class TMessageHandler {
public:
    virtual ~TMessageHandler() = default;
    // Runs on the connection's thread. May throw: the exchange then ends without a
    // response. Answers through WriteResponse, as a rule once.
    virtual void HandleMessage(TConnection& connection, const std::u16string& request) = 0;
};

struct TInterfacePlug {
    // Creates the mode's handler; called on a connection thread. Empty: connections are
    // read and closed without an answer.
    std::function<std::unique_ptr<TMessageHandler>()> CreateHandler;
    // The Options command after the password check; user interface thread. Empty when the
    // mode's device slot is empty.
    std::function<void()> Configure;
    // The Test command; user interface thread. Empty when the mode's device slot is empty.
    std::function<void()> Test;
};
