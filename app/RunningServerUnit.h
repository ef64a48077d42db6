#pragma once
// Finds the running server of an installation that holds a TCP port, for --check beside a
// running service: a socket listening on the port (/proc/net/tcp and tcp6) that a process
// of the installation's program holds open. Reads /proc only; the descriptors of another
// user's process are seen by root alone, so that a port held elsewhere is never mistaken
// for ours.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// The process id of a process running programFile (the installation's VorskPolice) that
// listens on port; nothing when none is found.
std::optional<pid_t> RunningServerOnPort(uint16_t port, const std::string& programFile);
