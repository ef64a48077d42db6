// The reader module's frames as the library builds and parses them, byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ReaderProtocolUnit.h"
#include "RecordBytes.h"
#include "SimulatedModule.h"

namespace {

using vorsk::test::Hex;

// Checks both directions of the exchange without a port: commands built into frames, replies
// picked out of a byte stream, and the data of a card reply cut into text and photo. The parser
// keeps its state between calls, so a reply may arrive in pieces and after noise.
TEST(ReaderProtocol, CommandFramesCarryLengthAndXorChecksum) {
    struct TCase {
        const TModuleCommand& command;
        const char* frame;
    };
    // The two bytes after the preamble AAAAAA9669 count the command bytes and the checksum, and
    // the checksum is the XOR of the length and command bytes. For the find command, 2001 and one
    // checksum byte make 0003, and 00 ^ 03 ^ 20 ^ 01 = 22.
    const TCase cases[] = {
        {ModuleStatusCommand, "AAAAAA9669000311FFED"},
        {SetRadioFrameCommand, "AAAAAA9669000461FF50CA"},
        {FindCardCommand, "AAAAAA96690003200122"},
        {SelectCardCommand, "AAAAAA96690003200221"},
        {ReadCardCommand, "AAAAAA96690003300132"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Hex(ModuleCommandFrame(c.command)), c.frame) << c.command.Name;
    }
}

TEST(ReaderProtocol, ReplyIsFoundInNoiseAndPieces) {
    const std::string reply = vorsk::test::ModuleReplyFrame(std::string("\x00\x00\x9F", 3));
    std::string badChecksum = reply;
    // Flips one bit of the last byte, so the frame keeps its length and only the checksum is
    // wrong.
    badChecksum.back() ^= 0x40;
    // A preamble with a length no reply can have, then a broken preamble, then the reply.
    const std::string noise = std::string("\x01\xAA\xAA\xAA\x96\x69\x00\x02\xAA\xAA\x96", 11);

    struct TCase {
        const char* name;
        std::vector<std::string> pieces;
        TModuleReplyParser::TState state;
    };
    std::vector<std::string> singleBytes;
    for (char c : noise + reply) singleBytes.emplace_back(1, c);
    const TCase cases[] = {
        {"Whole", {reply}, TModuleReplyParser::TState::Complete},
        {"AfterNoise", {noise + reply}, TModuleReplyParser::TState::Complete},
        {"SingleBytes", singleBytes, TModuleReplyParser::TState::Complete},
        {"Short", {reply.substr(0, reply.size() - 1)}, TModuleReplyParser::TState::Incomplete},
        {"NoiseOnly", {noise, "\x96\x69\x00"}, TModuleReplyParser::TState::Incomplete},
        {"BadChecksum", {noise, badChecksum}, TModuleReplyParser::TState::BadChecksum},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TModuleReplyParser parser;
        TModuleReplyParser::TState state = TModuleReplyParser::TState::Incomplete;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            state = parser.Feed(c.pieces[i]);
            // Before the last piece the parser must ask for more; a complete or failed state
            // earlier would mean that it took noise for a reply.
            if (i + 1 < c.pieces.size()) {
                ASSERT_EQ(state, TModuleReplyParser::TState::Incomplete);
            }
        }
        EXPECT_EQ(state, c.state);
        if (state == TModuleReplyParser::TState::Complete) {
            EXPECT_EQ(parser.Reply().StatusValue(), 0x9F);
            EXPECT_EQ(parser.Reply().Data, "");
        }
    }
}

TEST(ReaderProtocol, ReadReplyDataSplitsIntoTextAndPhoto) {
    const std::string text(256, 't'), photo(1024, 'p');
    // The lengths come high byte first: 01 00 is 256 and 04 00 is 1024.
    auto data = SplitCardData(std::string("\x01\x00\x04\x00", 4) + text + photo);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->Text, text);
    EXPECT_EQ(data->Photo, photo);

    // These are a photo one byte short, a text length of 255 before 256 bytes of text, and data
    // too short to hold the two lengths.
    for (const std::string& bad :
         {std::string("\x01\x00\x04\x00", 4) + text + photo.substr(1),
          std::string("\x00\xFF\x04\x00", 4) + text + photo, std::string("\x01", 1)})
        EXPECT_FALSE(SplitCardData(bad).has_value()) << Hex(bad.substr(0, 4));
}

}  // namespace
