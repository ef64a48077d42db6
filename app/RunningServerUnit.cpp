/*
 * Joins two views of /proc: the TCP tables give the inodes of sockets listening on the port, and
 * the descriptor links of processes running the given program show which of them holds one.
 * Without a listening inode the processes are not searched at all.
 */
#include "RunningServerUnit.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The tables give the state in hexadecimal; TCP_LISTEN is 10, hence 0A.
constexpr const char* ListenState = "0A";

// The inodes of the sockets listening on port, from one /proc/net table.
void AddListeningInodes(const char* table, uint16_t port, std::set<std::string>& inodes) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != ListenState) continue;
        // The local address reads like 0100007F:1F90; the part after the last colon is the port in
        // hexadecimal, here 8080.
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
}

std::string ProgramOf(const fs::path& process) {
    std::error_code error;
    std::string program = fs::read_symlink(process / "exe", error).string();
    constexpr std::string_view deleted = " (deleted)";  // replaced by an upgrade
    if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());
    return program;
}

bool HoldsSocket(const fs::path& process, const std::set<std::string>& inodes) {
    std::error_code error;
    // A process may end during the walk or deny access to its descriptors; the error then ends the
    // loop and the result is false, with no exception. Links have their own error code, so one
    // closed descriptor does not stop the search.
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
         fd.increment(error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(fd->path(), linkError).string();
        // In "socket:[12345]" 8 characters stand before the number and 1 after it, so substr(8, 14
        // - 9) yields "12345".
        if (target.starts_with("socket:[") && target.ends_with("]") &&
            inodes.count(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

}  // namespace

std::optional<pid_t> RunningServerOnPort(uint16_t port, const std::string& programFile) {
    std::set<std::string> inodes;
    AddListeningInodes("/proc/net/tcp", port, inodes);
    AddListeningInodes("/proc/net/tcp6", port, inodes);
    if (inodes.empty()) return std::nullopt;
    std::error_code error;
    // The exe links hold resolved paths, so symbolic links in programFile must be resolved before
    // the two are compared as text.
    const fs::path program = fs::weakly_canonical(programFile, error);
    if (error) return std::nullopt;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Process directories have names of digits alone; this also keeps stol from meeting other
        // text.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ProgramOf(entry->path()) != program.string()) continue;
        if (HoldsSocket(entry->path(), inodes)) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}
