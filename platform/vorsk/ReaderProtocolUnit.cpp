/*
 * Builds the frames sent to the reader module and picks its replies out of the incoming byte
 * stream. Both directions share the same preamble, length and XOR checksum. The parser gathers
 * bytes over several Feed calls until one frame is whole, and SplitCardData then divides the data
 * of a read reply into text and photo.
 */
#include "ReaderProtocolUnit.h"

#include <algorithm>

namespace {

constexpr std::size_t LengthBytes = 2;
constexpr std::size_t StatusBytes = 3;
constexpr std::size_t HeaderBytes = ModulePreamble.size() + LengthBytes;

// char may be signed; without the cast a byte such as 0x90 would turn negative and spoil the
// shifts and comparisons.
uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// The XOR over the length bytes and the body.
uint8_t Checksum(std::string_view lengthAndBody) {
    uint8_t sum = 0;
    for (char c : lengthAndBody) sum ^= Byte(c);
    return sum;
}

std::string_view Preamble() {
    return {reinterpret_cast<const char*>(ModulePreamble.data()), ModulePreamble.size()};
}

}  // namespace

std::string ModuleFrame(std::string_view body) {
    // The checksum counts towards the length. The module status body 11 FF gives length 00 03 and
    // checksum 00 ^ 03 ^ 11 ^ FF = ED.
    std::size_t length = body.size() + 1;
    std::string frame(Preamble());
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
    frame.append(body);
    frame.push_back(
        static_cast<char>(Checksum(std::string_view(frame).substr(ModulePreamble.size()))));
    return frame;
}

std::string ModuleCommandFrame(const TModuleCommand& command) {
    std::string body;
    body.push_back(static_cast<char>(command.Command));
    body.push_back(static_cast<char>(command.Parameter));
    body.append(command.Data);
    return ModuleFrame(body);
}

TModuleReplyParser::TState TModuleReplyParser::Feed(std::string_view bytes) {
    buffer_.append(bytes);
    for (;;) {
        std::size_t start = buffer_.find(Preamble());
        if (start == std::string::npos) {
            // Keep what could be the start of a preamble.
            std::size_t keep = std::min(buffer_.size(), ModulePreamble.size() - 1);
            buffer_.erase(0, buffer_.size() - keep);
            return TState::Incomplete;
        }
        // Puts the preamble at index 0, so the length bytes are at 5 and 6.
        buffer_.erase(0, start);
        if (buffer_.size() < HeaderBytes) return TState::Incomplete;
        std::size_t length = (static_cast<std::size_t>(Byte(buffer_[5])) << 8) | Byte(buffer_[6]);
        // The least is 4, three status bytes and the checksum, which also keeps the data size
        // below from wrapping. Only one byte is dropped, so a real preamble starting inside the
        // rejected one is still found.
        if (length < StatusBytes + 1 || length > MaxModuleFrameLength) {
            buffer_.erase(0, 1);
            continue;
        }
        // Nothing is taken out of the buffer, so the next Feed starts again from this same
        // preamble.
        if (buffer_.size() < HeaderBytes + length) return TState::Incomplete;

        std::string_view frame = std::string_view(buffer_).substr(0, HeaderBytes + length);
        std::string_view summed = frame.substr(ModulePreamble.size(), LengthBytes + length - 1);
        if (Checksum(summed) != Byte(frame.back())) return TState::BadChecksum;
        reply_.Sw1 = Byte(frame[HeaderBytes]);
        reply_.Sw2 = Byte(frame[HeaderBytes + 1]);
        reply_.Sw3 = Byte(frame[HeaderBytes + 2]);
        reply_.Data.assign(frame.substr(HeaderBytes + StatusBytes, length - StatusBytes - 1));
        return TState::Complete;
    }
}

std::optional<TCardData> SplitCardData(std::string_view data) {
    if (data.size() < 4) return std::nullopt;
    std::size_t textLength = (static_cast<std::size_t>(Byte(data[0])) << 8) | Byte(data[1]);
    std::size_t photoLength = (static_cast<std::size_t>(Byte(data[2])) << 8) | Byte(data[3]);
    // Both lengths must match exactly, so at least 4 + 256 + 1024 = 1284 bytes are needed; bytes
    // beyond them are ignored.
    if (textLength != CardTextBytes || photoLength != CardPhotoBytes ||
        data.size() < 4 + textLength + photoLength)
        return std::nullopt;
    return TCardData{std::string(data.substr(4, textLength)),
                     std::string(data.substr(4 + textLength, photoLength))};
}
