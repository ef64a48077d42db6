#pragma once
// The framed serial protocol of the standard ID card reader module, kept in one table so that
// a difference found on a real reader is a change of one line.
//
// A frame, in both directions: the preamble AA AA AA 96 69, a length of two bytes (big-endian:
// the number of bytes that follow it, the checksum included), the body and a checksum byte,
// the XOR of the two length bytes and every byte after them up to the checksum.
// Command body: command byte, parameter byte, data. Reply body: status bytes SW1 SW2 SW3,
// data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::array<uint8_t, 5> ModulePreamble = {0xAA, 0xAA, 0xAA, 0x96, 0x69};

// Line settings: 8 data bits, no parity, 1 stop bit, no flow control, at this speed unless
// VorskReader.ini names another.
inline constexpr int ModuleDefaultBaud = 115200;

// SW3 values with a meaning of their own (SuccessStatus of each command below).
inline constexpr uint8_t StatusSuccess = 0x90;
inline constexpr uint8_t StatusCardFound = 0x9F;
inline constexpr uint8_t StatusNoCard = 0x80;
inline constexpr uint8_t StatusSelectFailed = 0x81;
inline constexpr uint8_t StatusReadFailed = 0x41;

struct TModuleCommand {
    std::string_view Name;  // for messages
    uint8_t Command;
    uint8_t Parameter;
    std::string_view Data;
    uint8_t SuccessStatus;  // the SW3 that means success
    int ReplyLimitMs;       // the whole reply must have arrived this long after the command
};

// clang-format off
inline constexpr TModuleCommand ModuleStatusCommand  {"module status",       0x11, 0xFF, {},     StatusSuccess,   1000};
inline constexpr TModuleCommand SetRadioFrameCommand {"largest radio frame", 0x61, 0xFF, "\x50", StatusSuccess,   1000};
inline constexpr TModuleCommand FindCardCommand      {"find card",           0x20, 0x01, {},     StatusCardFound, 1000};
inline constexpr TModuleCommand SelectCardCommand    {"select card",         0x20, 0x02, {},     StatusSuccess,   1000};
inline constexpr TModuleCommand ReadCardCommand      {"read text and photo", 0x30, 0x01, {},     StatusSuccess,   2000};
// clang-format on

// How long a port found by looking through the serial ports may take to answer the module
// status; a port named in VorskReader.ini or found before gets the command's own limit.
inline constexpr int ModuleProbeLimitMs = 300;

// The data of the read reply: text length (2 bytes, big-endian), photo length (2 bytes), the
// text record and the photo.
inline constexpr std::size_t CardTextBytes = 256;
inline constexpr std::size_t CardPhotoBytes = 1024;

// Replies longer than this are taken for noise.
inline constexpr std::size_t MaxModuleFrameLength = 4096;

// The bytes of one command frame.
std::string ModuleCommandFrame(const TModuleCommand& command);

// A frame of our own making around body (command or reply), with length and checksum.
std::string ModuleFrame(std::string_view body);

struct TModuleReply {
    uint8_t Sw1 = 0, Sw2 = 0, Sw3 = 0;
    std::string Data;

    // SW1 SW2 SW3 as one number, as the result of a failed command gives it (negated).
    int32_t StatusValue() const { return (Sw1 << 16) | (Sw2 << 8) | Sw3; }
};

// Takes the module's bytes as they come and finds one reply in them: bytes before a preamble
// are skipped, as is a preamble whose length cannot be a reply's.
class TModuleReplyParser {
public:
    enum class TState { Incomplete, Complete, BadChecksum };

    // Adds bytes and tells whether a whole reply is there. After Complete the reply is in
    // Reply(); after BadChecksum the frame was whole but its checksum wrong. Either ends the
    // parser's use for this command.
    TState Feed(std::string_view bytes);
    const TModuleReply& Reply() const { return reply_; }

private:
    std::string buffer_;
    TModuleReply reply_;
};

// The module's data of a read reply split in text record and photo; nothing when the lengths
// are not those of the protocol or the data is short.
struct TCardData {
    std::string Text;   // CardTextBytes bytes, as received
    std::string Photo;  // CardPhotoBytes bytes, as received
};
std::optional<TCardData> SplitCardData(std::string_view data);
