#pragma once
// One request handled over a socket pair, as the listener would: HandleMessage runs on the
// server end, which is then closed, and every byte the PMS end received comes back. An
// exception that ends the exchange is caught and its text assigned to thrown (a string, or
// an optional one).

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "WireUnit.h"

template <class Handler, class Thrown>
std::string HandlerExchange(Handler& handler, const std::u16string& request, Thrown& thrown) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return {};
    {
        TConnection connection(sockets[0]);
        try {
            handler.HandleMessage(connection, request);
        } catch (const std::exception& error) {
            thrown = error.what();
        }
    }
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(sockets[1], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(sockets[1]);
    return received;
}
