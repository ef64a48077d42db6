/*
 * Performs a real bind and listen on a temporary socket, so the answer holds only for that moment.
 */
#include "PortProbeUnit.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string PortBindProblem(int32_t port) {
    // Port 0 would let the system pick a free port, and 65536 would become 0 in the cast below.
    if (port < 1 || port > 65535) return "not a port number";
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return std::strerror(errno);
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string problem;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 1) != 0)
        problem = std::strerror(errno);
    ::close(socket);
    return problem;
}
