#pragma once
// Whether the listener could bind its port now: binds a socket as the listener does (all
// IPv4 addresses, SO_REUSEADDR) and closes it at once, accepting nothing.

#include <cstdint>
#include <string>

// Empty when the port can be bound; otherwise the reason ("Address already in use").
std::string PortBindProblem(int32_t port);
