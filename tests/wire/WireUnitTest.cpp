#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "LoopbackPair.h"
#include "WireUnit.h"

using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

// Makes NUL and non-ASCII bytes readable in failure messages. The loop variable is unsigned
// because bytes from 0x80 up could be negative as char and would index before the start of digits.
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// ---- ReadRequest ----

struct TReadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    std::string sent;
    // The client closes its end before ReadRequest is called.
    bool closeAfterSending;
    std::optional<std::u16string> request;  // none: ReadRequest fails
    std::string leftUnread;                 // bytes after the NUL, kept in Pending()
};

// The limit counts the bytes before the NUL: MaxRequestBytes of them pass and one more fails, with
// or without a NUL. Malformed UTF-8 is no failure: it yields the same empty text as an empty
// request.
std::vector<TReadCase> ReadCases() {
    return {
        {"Plain", "<Request/>\0"s, false, u"<Request/>", ""},
        {"EmptyRequest", "\0"s, false, u"", ""},
        {"OneByte", "a\0"s, false, u"a", ""},
        {"OneByteUnderMax", std::string(MaxRequestBytes - 1, 'a') + '\0', false,
         std::u16string(MaxRequestBytes - 1, u'a'), ""},
        {"LineBreaksAndBlanksKept", " <a>\r\n\t1 </a> \0"s, false, u" <a>\r\n\t1 </a> ", ""},
        {"ChineseUtf8", "\xe5\xbc\xa0\xe4\xb8\x89\0"s, false, u"张三", ""},
        {"ExactlyMaxBytes", std::string(MaxRequestBytes, 'a') + '\0', false,
         std::u16string(MaxRequestBytes, u'a'), ""},
        {"OneByteOverMax", std::string(MaxRequestBytes + 1, 'a') + '\0', false, std::nullopt, ""},
        {"OverMaxWithoutNul", std::string(MaxRequestBytes + 1, 'a'), false, std::nullopt, ""},
        {"InvalidUtf8GivesEmptyText", "<a>\xff\xfe</a>\0"s, false, u"", ""},
        {"CutOffUtf8GivesEmptyText", "<a>\xe6\xb3\0"s, false, u"", ""},
        {"SecondRequestStaysUnread", "first\0second\0"s, false, u"first", "second\0"s},
        {"ClosedBeforeNul", "<Request/>", true, std::nullopt, ""},
        {"ClosedWithoutBytes", "", true, std::nullopt, ""},
        {"NulThenClosedStillRead", "<Request/>\0"s, true, u"<Request/>", ""},
    };
}

// GoogleTest finds this by argument lookup and prints the name instead of dumping a case that may
// hold a request of maximum length.
void PrintTo(const TReadCase& c, std::ostream* out) { *out << c.name; }

class ReadRequestTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadRequestTest, Frames) {
    const TReadCase& c = GetParam();
    TLoopbackPair pair;
    // The bytes wait in the socket buffers until the read below, so no second thread is needed. A
    // close after them does not discard them: the read gets them first and the end of the stream
    // afterwards.
    pair.Send(c.sent);
    if (c.closeAfterSending) pair.CloseClient();

    if (c.request) {
        EXPECT_EQ(ReadRequest(pair.Server()), *c.request);
        // Bytes received beyond the NUL must stay with the connection.
        EXPECT_EQ(Hex(pair.Server().Pending()), Hex(c.leftUnread));
    } else {
        EXPECT_THROW(ReadRequest(pair.Server()), TWireError);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadRequestTest, testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The request arrives in pieces; the NUL (or the excess byte) comes with a later piece.
TEST(ReadRequestPiecesTest, NulInALaterPiece) {
    TLoopbackPair pair;
    // The async policy matters: a deferred call would start only at get(), when all pieces have
    // already arrived. The pair is declared first so that it outlives the future, whose destructor
    // waits for the read.
    auto request = std::async(std::launch::async, [&] { return ReadRequest(pair.Server()); });
    pair.Send(std::string(10000, 'x'));
    std::this_thread::sleep_for(20ms);
    // Fills the request to exactly MaxRequestBytes, so the next byte decides: a NUL completes it,
    // anything else would make it too long.
    pair.Send(std::string(MaxRequestBytes - 10000, 'y'));
    std::this_thread::sleep_for(20ms);
    pair.Send("\0tail"s);
    EXPECT_EQ(request.get(),
              std::u16string(10000, u'x') + std::u16string(MaxRequestBytes - 10000, u'y'));
    // Looked at only after get(), when the reading thread has finished with the connection.
    EXPECT_EQ(pair.Server().Pending(), "tail");
}

// A PMS that sends one byte per packet: the request grows across many receives.
TEST(ReadRequestPiecesTest, OneByteAtATime) {
    struct TCase {
        std::size_t length;
        bool read;
    };
    for (TCase c : {TCase{0, true}, TCase{1, true}, TCase{300, true}, TCase{MaxRequestBytes, true},
                    TCase{MaxRequestBytes + 1, false}}) {
        SCOPED_TRACE(c.length);
        std::string request;
        // The letters cycle from a to z, so a lost or swapped byte shows, which a run of equal
        // letters would hide.
        for (std::size_t i = 0; i < c.length; ++i)
            request.push_back(static_cast<char>('a' + i % 26));
        TLoopbackPair pair;
        // Otherwise TCP may gather small pieces while earlier ones are unacknowledged.
        pair.SendEachPieceAtOnce();
        auto read = std::async(std::launch::async, [&] { return ReadRequest(pair.Server()); });
        for (std::size_t i = 0; i < c.length; ++i) {
            pair.Send(request.substr(i, 1));
            if (i < 64) std::this_thread::sleep_for(1ms);  // lets the first bytes arrive alone
        }
        std::this_thread::sleep_for(20ms);  // the whole request waits before its NUL comes
        // In the over-long case the read may have failed before this; its exception waits in the
        // future until get().
        pair.Send("\0tail"s);
        if (c.read) {
            EXPECT_EQ(read.get(), std::u16string(request.begin(), request.end()));
        } else {
            EXPECT_THROW(read.get(), TWireError);
        }
    }
}

TEST(ReadRequestPiecesTest, TooLongAcrossPieces) {
    TLoopbackPair pair;
    auto request = std::async(std::launch::async, [&] { return ReadRequest(pair.Server()); });
    pair.Send(std::string(16000, 'x'));
    std::this_thread::sleep_for(20ms);
    // Together with the first 16000 bytes this makes MaxRequestBytes + 1, one byte too many.
    pair.Send(std::string(MaxRequestBytes + 1 - 16000, 'y'));
    // No NUL ever comes: the read must fail on its own, not wait.
    EXPECT_THROW(request.get(), TWireError);
}

TEST(ReadRequestPiecesTest, ResetBeforeNulFails) {
    TLoopbackPair pair;
    pair.Send("<Request>");
    // A reset makes the receive fail, unlike an orderly close, which reports the end of the
    // stream; both must surface as TWireError.
    pair.CloseClient(/*reset=*/true);
    EXPECT_THROW(ReadRequest(pair.Server()), TWireError);
}

TEST(ReadRequestPiecesTest, ShutdownWakesAWaitingRead) {
    TLoopbackPair pair;
    auto request = std::async(std::launch::async, [&] { return ReadRequest(pair.Server()); });
    pair.Send("<Request>");
    std::this_thread::sleep_for(20ms);
    // The client neither sends more nor closes, so only this call can end the read.
    pair.Server().Shutdown();
    EXPECT_THROW(request.get(), TWireError);
}

// ---- WriteResponse ----

struct TWriteCase {
    const char* name;
    std::string codePageText;
    // The expected UTF-8 bytes, including the closing NUL.
    std::string wire;
};

std::vector<TWriteCase> WriteCases() {
    return {
        {"EmptyPoliceResponse", "<PoliceResponse></PoliceResponse>",
         "<PoliceResponse></PoliceResponse>\0"s},
        {"ChineseResultText", Cp("<ResultText>注销卡失败 </ResultText>"),
         "<ResultText>\xe6\xb3\xa8\xe9\x94\x80\xe5\x8d\xa1\xe5\xa4\xb1\xe8\xb4\xa5\x20</ResultText>\0"s},
        {"EmptyText", "", "\0"s},
        {"LineBreaksKept", "<a>\r\n</a>\r\n", "<a>\r\n</a>\r\n\0"s},
    };
}

void PrintTo(const TWriteCase& c, std::ostream* out) { *out << c.name; }

class WriteResponseTest : public testing::TestWithParam<TWriteCase> {};

TEST_P(WriteResponseTest, Wire) {
    const TWriteCase& c = GetParam();
    TLoopbackPair pair;
    WriteResponse(pair.Server(), c.codePageText);
    // Ends the stream, so the client reads up to its end without running into the time limit, and
    // any byte after the NUL would show.
    pair.Server().Shutdown();
    EXPECT_EQ(Hex(pair.ReadAllFromServer()), Hex(c.wire));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteResponseTest, testing::ValuesIn(WriteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteResponseTest, ChineseTextExactBytes) {
    TLoopbackPair pair;
    WriteResponse(pair.Server(), Cp("注销卡失败 "));
    // Five characters of three UTF-8 bytes each, a blank and the NUL make 17.
    EXPECT_EQ(Hex(pair.ReadFromServer(17)), "e6 b3 a8 e9 94 80 e5 8d a1 e5 a4 b1 e8 b4 a5 20 00");
    EXPECT_EQ(Cp("注销卡失败 ").size(), 11u);  // five GBK characters and a blank
}

TEST(WriteResponseTest, LargeResponseArrivesWhole) {
    TLoopbackPair pair;
    std::string text(200000, 'r');
    // The response may exceed what the socket buffers hold, so a write on this thread could block
    // with nobody reading.
    std::thread writer([&] {
        WriteResponse(pair.Server(), text);
        pair.Server().Shutdown();
    });
    std::string wire = pair.ReadAllFromServer();
    writer.join();
    // Stops the test on a wrong size, since back() on an empty string is undefined.
    ASSERT_EQ(wire.size(), text.size() + 1);
    EXPECT_EQ(wire.back(), '\0');
    EXPECT_EQ(wire.substr(0, text.size()), text);
}

// A PMS that has gone (closed or reset) must not end the process with SIGPIPE (the write
// cannot throw); the second write is the one that meets the broken pipe. Reaching the end
// of the test is the check.
TEST(WriteResponseTest, PeerGoneIsDropped) {
    for (bool reset : {false, true}) {
        TLoopbackPair pair;
        pair.CloseClient(reset);
        std::this_thread::sleep_for(20ms);
        std::string text(100000, 'r');
        WriteResponse(pair.Server(), text);
        WriteResponse(pair.Server(), text);
    }
}

// A send that takes only part of the bytes, as when a signal interrupts a blocking send after
// some went, or that a signal interrupts before any went (-1, EINTR): the rest follows, and
// the PMS gets every byte of the response.
class TInterruptedSends final : public TSocketEnv {
public:
    TInterruptedSends(std::size_t mostPerSend, bool interruptEveryOther)
        : mostPerSend_(mostPerSend), interruptEveryOther_(interruptEveryOther) {}
    ssize_t Send(int socket, const void* bytes, std::size_t count, int flags) override {
        if (interruptEveryOther_ && calls_++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        ++sends_;
        return TSocketEnv::Send(socket, bytes, std::min(count, mostPerSend_), flags);
    }
    int Sends() const { return sends_; }

private:
    const std::size_t mostPerSend_;
    const bool interruptEveryOther_;
    int calls_ = 0;
    int sends_ = 0;
};

TEST(WriteResponseTest, InterruptedSendsDeliverTheWholeResponse) {
    const struct {
        const char* name;
        std::size_t mostPerSend;
        bool interruptEveryOther;
    } cases[] = {
        {"short sends", 4093, false},
        {"one byte per send", 1, false},
        {"interrupted before any byte", SIZE_MAX, true},
        {"interrupted and short", 7, true},
    };
    const std::string text = Cp("<ResultText>注销卡失败 </ResultText>") + std::string(40000, 'r');
    const std::string wire =
        "<ResultText>\xe6\xb3\xa8\xe9\x94\x80\xe5\x8d\xa1\xe5\xa4\xb1\xe8\xb4\xa5\x20</ResultText>"s +
        std::string(40000, 'r') + '\0';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInterruptedSends sends(c.mostPerSend, c.interruptEveryOther);
        TLoopbackPair pair(sends);
        std::thread writer([&] {
            WriteResponse(pair.Server(), text);
            pair.Server().Shutdown();
        });
        const std::string received = pair.ReadAllFromServer();
        writer.join();
        EXPECT_GE(sends.Sends(), 1);
        EXPECT_EQ(received.size(), wire.size());
        EXPECT_TRUE(received == wire) << Hex(received.substr(0, 64));
    }
}

TEST(WriteResponseTest, AfterShutdownNothingIsSent) {
    TLoopbackPair pair;
    pair.Server().Shutdown();
    WriteResponse(pair.Server(), "<PoliceResponse></PoliceResponse>");
    // Not even the closing NUL may arrive.
    EXPECT_EQ(pair.ReadAllFromServer(), "");
}

}  // namespace
