#pragma once
// The peer allow-list of the listener ([SysOption] AllowedPeers) and the rate-limited log
// entry of a refused peer.
//
// The list holds IPv4 addresses ("192.168.1.20") and prefixes ("10.0.0.0/8"), separated by
// commas, semicolons or blanks. An empty list lets every peer in. Entries that are neither
// are kept aside as bad entries and ignored; a list that holds only bad entries lets no
// peer in, since its author meant to restrict.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DateTimeUnit.h"

class TPeerFilter {
public:
    // Every peer.
    TPeerFilter() = default;
    explicit TPeerFilter(std::string_view list);

    // address in host byte order. Thread-safe (the filter does not change).
    bool Allows(uint32_t address) const;
    bool AllowsEveryPeer() const { return !restricted_; }

    // The entries that are neither an address nor a prefix, as written.
    const std::vector<std::string>& BadEntries() const { return badEntries_; }
    // The usable entries in the normal form "a.b.c.d/n" ("/32" left out).
    std::vector<std::string> Entries() const;

private:
    struct TPrefix {
        uint32_t Network;
        uint32_t Mask;
    };
    bool restricted_ = false;
    std::vector<TPrefix> prefixes_;
    std::vector<std::string> badEntries_;
};

// "a.b.c.d" of an address in host byte order.
std::string FormatIpv4(uint32_t address);

// Decides which refusals reach the daily log: at most one entry per address per minute, so
// that a scanner cannot fill the disk. Thread-safe.
class TRefusalLog {
public:
    // True when a refusal of address at now is to be logged; counts the others. A refusal
    // timed just before the last entry of its address (its thread read the clock, then was
    // overtaken before the lock) counts as one more of that entry.
    // suppressed receives how many refusals of that address went unlogged since its last
    // entry.
    bool ShouldLog(uint32_t address, TDateTime now, uint64_t& suppressed);

    // The log text of one refusal.
    static std::string EntryText(uint32_t address, uint64_t suppressed);

private:
    struct TLastEntry {
        TDateTime At;
        uint64_t Suppressed;
    };
    static constexpr size_t MaxRemembered = 4096;
    std::mutex mutex_;  // guards last_
    std::map<uint32_t, TLastEntry> last_;
};
