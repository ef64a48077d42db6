#include "PeerFilterUnit.h"

#include <optional>

namespace {

bool IsSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; }

// A decimal number of 1 to 3 digits, at most max; nothing otherwise. A leading zero is
// refused: elsewhere "010" may mean 8.
std::optional<uint32_t> SmallNumber(std::string_view text, uint32_t max) {
    // Three digits at most keep value below 1000, so the sum cannot overflow.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::optional<uint32_t> ParseAddress(std::string_view text) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all the remaining text, so in "1.2.3.4.5" it is "4.5", which
        // SmallNumber refuses at the dot.
        const size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::optional<uint32_t> octet = SmallNumber(text.substr(0, dot), 255);
        if (!octet) return std::nullopt;
        address = address << 8 | *octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

constexpr double MinuteInDays = 1.0 / 1440.0;
// Connection threads read the clock before they take the lock: a refusal timed up to this
// much before the last entry of its address came from a thread that was overtaken, not from
// a clock set back.
constexpr double OvertakenInDays = 1.0 / 86400.0;

}  // namespace

TPeerFilter::TPeerFilter(std::string_view list) {
    while (!list.empty()) {
        while (!list.empty() && IsSeparator(list.front())) list.remove_prefix(1);
        size_t end = 0;
        while (end < list.size() && !IsSeparator(list[end])) ++end;
        const std::string_view entry = list.substr(0, end);
        list.remove_prefix(end);
        if (entry.empty()) continue;
        // Set before parsing, so that a bad entry restricts the list too.
        restricted_ = true;

        const size_t slash = entry.find('/');
        const std::optional<uint32_t> address = ParseAddress(entry.substr(0, slash));
        const std::optional<uint32_t> length = slash == std::string_view::npos
                                                   ? std::optional<uint32_t>(32)
                                                   : SmallNumber(entry.substr(slash + 1), 32);
        if (!address || !length) {
            badEntries_.emplace_back(entry);
            continue;
        }
        // Shifting 32 bits by 32 is undefined, hence the separate case for length 0. Length 8
        // shifts by 24 and gives 0xFF000000.
        const uint32_t mask = *length == 0 ? 0 : ~uint32_t{0} << (32 - *length);
        prefixes_.push_back({*address & mask, mask});
    }
}

bool TPeerFilter::Allows(uint32_t address) const {
    if (!restricted_) return true;
    for (const TPrefix& prefix : prefixes_)
        if ((address & prefix.Mask) == prefix.Network) return true;
    return false;
}

std::vector<std::string> TPeerFilter::Entries() const {
    std::vector<std::string> entries;
    for (const TPrefix& prefix : prefixes_) {
        int length = 0;
        for (uint32_t mask = prefix.Mask; mask != 0; mask <<= 1) ++length;
        entries.push_back(
            FormatIpv4(prefix.Network) +
            (length == 32 ? std::string() : std::string("/").append(std::to_string(length))));
    }
    return entries;
}

std::string FormatIpv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool TRefusalLog::ShouldLog(uint32_t address, TDateTime now, uint64_t& suppressed) {
    std::lock_guard lock(mutex_);
    auto found = last_.find(address);
    if (found != last_.end() && now + OvertakenInDays > found->second.At &&
        now - found->second.At < MinuteInDays) {
        ++found->second.Suppressed;
        return false;
    }
    suppressed = found == last_.end() ? 0 : found->second.Suppressed;
    if (found == last_.end() && last_.size() >= MaxRemembered) {
        // Forget the addresses whose minute is over; what is left is still bounded.
        for (auto it = last_.begin(); it != last_.end();)
            it = now - it->second.At >= MinuteInDays ? last_.erase(it) : std::next(it);
        if (last_.size() >= MaxRemembered) {
            suppressed = 0;
            return false;
        }
    }
    last_[address] = {now, 0};
    return true;
}

std::string TRefusalLog::EntryText(uint32_t address, uint64_t suppressed) {
    std::string text =
        "Refused a connection from " + FormatIpv4(address) + ": not in [SysOption] AllowedPeers";
    if (suppressed > 0) text += " (" + std::to_string(suppressed) + " more since the last entry)";
    return text;
}
