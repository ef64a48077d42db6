// The peer allow-list and the rate limit of its log entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "PeerFilterUnit.h"

namespace {

// The first octet lands in the top byte, so Ip(10, 1, 2, 3) is 0x0A010203. Each octet is widened
// before its shift, because a plain uint8_t would be promoted to a signed int and an octet of 128
// or more would reach its sign bit.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

TEST(PeerFilterTest, AddressesAndPrefixes) {
    const struct {
        const char* list;
        uint32_t peer;
        bool allowed;
    } cases[] = {
        {"", Ip(10, 1, 2, 3), true},
        {"  ,; ", Ip(10, 1, 2, 3), true},
        {"192.168.1.20", Ip(192, 168, 1, 20), true},
        {"192.168.1.20", Ip(192, 168, 1, 21), false},
        {"192.168.1.20, 10.0.0.0/8", Ip(10, 255, 0, 1), true},
        {"192.168.1.20, 10.0.0.0/8", Ip(11, 0, 0, 1), false},
        {"192.168.1.20;127.0.0.2", Ip(127, 0, 0, 2), true},
        {"127.0.0.2 127.0.0.3", Ip(127, 0, 0, 1), false},
        {"172.16.0.0/12", Ip(172, 31, 255, 255), true},
        {"172.16.0.0/12", Ip(172, 32, 0, 0), false},
        {"10.1.2.3/8", Ip(10, 9, 9, 9), true},  // host bits of a prefix do not matter
        {"127.0.0.2/32", Ip(127, 0, 0, 2), true},
        {"127.0.0.2/32", Ip(127, 0, 0, 3), false},
        {"127.0.0.2/31", Ip(127, 0, 0, 3), true},
        {"0.0.0.0/0", Ip(203, 0, 113, 9), true},
        // Bad entries are ignored; the good ones still apply.
        {"10.0.0.300, 127.0.0.2", Ip(127, 0, 0, 2), true},
        {"10.0.0.300, 127.0.0.2", Ip(10, 0, 0, 3), false},
        // Only bad entries: the author meant to restrict, so nobody is let in.
        {"10.0.0.300", Ip(10, 0, 0, 3), false},
        {"10.0.0.256", Ip(10, 0, 1, 0), false},  // an octet past 255 carries into no other
        {"10.0.0.255", Ip(10, 0, 0, 255), true},
        {"localhost", Ip(127, 0, 0, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " <- " + FormatIpv4(c.peer));
        EXPECT_EQ(TPeerFilter(c.list).Allows(c.peer), c.allowed);
    }
}

TEST(PeerFilterTest, BadEntriesAreKeptAsWritten) {
    const TPeerFilter filter(
        "192.168.1.20, 10.0.0.0/8, 10.0.0.300, 1.2.3, 1.2.3.4.5, 10.0.0.0/33, 010.0.0.1, "
        "10.0.0.0/, /8, 1.2.3.4/x, ::1, 192.168.001.2, 10.0.0.256, 256.0.0.1");
    EXPECT_EQ(filter.Entries(), (std::vector<std::string>{"192.168.1.20", "10.0.0.0/8"}));
    EXPECT_EQ(filter.BadEntries(),
              (std::vector<std::string>{"10.0.0.300", "1.2.3", "1.2.3.4.5", "10.0.0.0/33",
                                        "010.0.0.1", "10.0.0.0/", "/8", "1.2.3.4/x", "::1",
                                        "192.168.001.2", "10.0.0.256", "256.0.0.1"}));
    EXPECT_FALSE(filter.AllowsEveryPeer());
    EXPECT_TRUE(TPeerFilter("").AllowsEveryPeer());
}

TEST(PeerFilterTest, OneLogEntryPerAddressPerMinute) {
    const TDateTime start = EncodeDateTime({2024, 3, 1, 14, 5, 9, 0});
    const TDateTime second = 1.0 / 86400;
    const uint32_t scanner = Ip(10, 0, 0, 9), other = Ip(10, 0, 0, 10);
    TRefusalLog log;
    uint64_t suppressed = 99;
    EXPECT_TRUE(log.ShouldLog(scanner, start, suppressed));
    EXPECT_EQ(suppressed, 0u);
    for (int i = 1; i <= 59; ++i)
        EXPECT_FALSE(log.ShouldLog(scanner, start + i * second, suppressed));
    EXPECT_TRUE(log.ShouldLog(other, start + 30 * second, suppressed));  // each address its own
    EXPECT_TRUE(log.ShouldLog(scanner, start + 60 * second, suppressed));
    EXPECT_EQ(suppressed, 59u);
    EXPECT_EQ(TRefusalLog::EntryText(scanner, suppressed),
              "Refused a connection from 10.0.0.9: not in [SysOption] AllowedPeers (59 more "
              "since the last entry)");
    // A thread that read the clock just before the entry's thread took the lock is one more
    // refusal of that minute.
    EXPECT_FALSE(log.ShouldLog(scanner, start + 60 * second - second / 100, suppressed));
    // A clock set back does not silence an address.
    EXPECT_TRUE(log.ShouldLog(other, start, suppressed));
}

}  // namespace
