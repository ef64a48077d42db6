// The framing as a PMS sees it, byte for byte, against the real VorskPolice --headless in a
// temporary folder. No VorskSim.ini: no reader is attached, so every handled request gets
// the empty police response. What the handler received is read back from the daily log.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "ServerProcess.h"

using namespace std::string_literals;
using namespace std::chrono_literals;
using vorsk::test::Exchange;
using vorsk::test::ExchangeRequest;
using vorsk::test::TExchangeResult;
using vorsk::test::TRawClient;
using vorsk::test::TServerProcess;

namespace {

const std::string EmptyPoliceResponse = "<PoliceResponse></PoliceResponse>\0"s;
const std::string StartLine = "公安接口监听服务器已经启动...";
const std::string StopLine = "接口监听服务器已经停止。";
const std::string PortInUseText = "Could not bind socket. Address and port are already in use.";

// The request texts (code-page bytes) of the "收到消息: " entries of a daily log, in order.
// An entry runs up to the CR LF that precedes the next entry's time stamp.
std::vector<std::string> ReceivedRequests(const std::string& log) {
    static const std::regex nextEntry("\r\n\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    const std::string marker = Cp("收到消息: ") + "\r\n";
    std::vector<std::string> requests;
    for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at)) {
        at += marker.size();
        std::smatch next;
        std::string rest = log.substr(at);
        std::size_t end = std::regex_search(rest, next, nextEntry)
                              ? static_cast<std::size_t>(next.position(0))
                              : rest.rfind("\r\n");
        requests.push_back(rest.substr(0, end));
    }
    return requests;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Waits until the daily log holds `count` responses. Each connection is served on a thread
// of its own, so one PMS's answer does not mean that an earlier PMS's request has been read
// yet, and a stop cuts off every connection whose request is still unread.
bool WaitForResponses(const TServerProcess& server, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + vorsk::test::DefaultWait;
    while (Count(server.LogBytes(), Cp("返回结果: ")) < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct TFramingCase {
    const char* name;
    std::string sent;
    bool halfClose;                    // the PMS shuts its sending side after the bytes
    std::string response;              // what the PMS receives before the server closes
    std::vector<std::string> handled;  // the requests the handler logged (code page)
};

void PrintTo(const TFramingCase& c, std::ostream* out) { *out << c.name; }

std::vector<TFramingCase> FramingCases() {
    return {
        {"LargestRequest",
         std::string(16384, 'a') + '\0',
         false,
         EmptyPoliceResponse,
         {std::string(16384, 'a')}},
        {"OneByteTooLong", std::string(16385, 'a') + '\0', false, "", {}},
        {"SingleNul", "\0"s, false, EmptyPoliceResponse, {""}},
        {"TwoRequestsBackToBack",
         "<A>1</A>\0<B>2</B>\0"s,
         false,
         EmptyPoliceResponse,
         {"<A>1</A>"}},
        {"InvalidUtf8", "<A>\xff\xfe</A>\0"s, false, EmptyPoliceResponse, {""}},
        {"CutOffUtf8", "<A>\xe6\xb3\0"s, false, EmptyPoliceResponse, {""}},
        {"ChineseUtf8ReachesHandler",
         "<A>\xe5\xbc\xa0\xe4\xb8\x89\r\n</A>\0"s,
         false,
         EmptyPoliceResponse,
         {Cp("<A>张三\r\n</A>")}},
        {"ClosedBeforeNul", "<A>1</A>", true, "", {}},
    };
}

class WireFramingTest : public testing::TestWithParam<TFramingCase> {};

TEST_P(WireFramingTest, ByteForByte) {
    const TFramingCase& c = GetParam();
    TServerProcess server;
    ASSERT_TRUE(server.Start());

    TRawClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.Send(c.sent);
    if (c.halfClose) client.ShutdownWrite();
    TExchangeResult result = client.ReadUntilClosed();
    EXPECT_EQ(result.bytes, c.response);
    EXPECT_TRUE(result.closed) << "the server kept the connection open";

    ASSERT_EQ(server.Stop(), 0) << server.Describe();  // every connection thread has ended
    std::string log = server.LogBytes();
    EXPECT_EQ(ReceivedRequests(log), c.handled) << server.Describe();
    EXPECT_EQ(Count(log, Cp("返回结果: ")), c.handled.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, WireFramingTest, testing::ValuesIn(FramingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WireServerTest : public testing::Test {
protected:
    TServerProcess server_;
};

// A PMS that closes (or resets) right after its NUL: its request is still handled, the
// lost response is dropped quietly, and the next PMS gets its answer.
TEST_F(WireServerTest, ClientGoneAfterNulDoesNotDisturbTheNext) {
    ASSERT_TRUE(server_.Start());
    for (bool reset : {false, true}) {
        TRawClient early;
        ASSERT_TRUE(early.Connect(server_.Port()));
        early.Send("<Early/>\0"s);
        early.Close(reset);
    }
    TExchangeResult next = ExchangeRequest(server_.Port(), "<Next/>");
    EXPECT_EQ(next.bytes, EmptyPoliceResponse);
    EXPECT_TRUE(next.closed);

    EXPECT_TRUE(WaitForResponses(server_, 3)) << server_.Describe();
    ASSERT_EQ(server_.Stop(), 0) << server_.Describe();
    std::string log = server_.LogBytes();
    std::vector<std::string> handled = ReceivedRequests(log);
    EXPECT_EQ(handled.size(), 3u) << server_.Describe();
    EXPECT_EQ(std::count(handled.begin(), handled.end(), "<Early/>"), 2);
    EXPECT_EQ(std::count(handled.begin(), handled.end(), "<Next/>"), 1);
    EXPECT_EQ(Count(log, Cp("返回结果: ")), 3u);
}

// Connections opened and closed without a byte (also those of Start's own probe) leave
// nothing in the daily log.
TEST_F(WireServerTest, SilentConnectionsLeaveNoTrace) {
    ASSERT_TRUE(server_.Start());
    std::string before = server_.LogBytes();
    for (int i = 0; i < 3; ++i) {
        TRawClient silent;
        ASSERT_TRUE(silent.Connect(server_.Port()));
        silent.Close(i == 2);
    }
    ASSERT_EQ(server_.Stop(), 0) << server_.Describe();
    EXPECT_EQ(server_.LogBytes(), before);
    EXPECT_EQ(Count(before, Cp("收到消息: ")), 0u);
}

TEST_F(WireServerTest, SigtermStopsWithTheStopLine) {
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(server_.WaitForStdout(StartLine));
    // A PMS waiting in the middle of its request does not hold the stop up.
    TRawClient waiting;
    ASSERT_TRUE(waiting.Connect(server_.Port()));
    waiting.Send("<Request>");

    EXPECT_EQ(server_.Stop(), 0) << server_.Describe();
    EXPECT_EQ(server_.Stdout(), StartLine + "\n" + StopLine + "\n");
    TExchangeResult result = waiting.ReadUntilClosed();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
    EXPECT_EQ(Count(server_.LogBytes(), Cp("收到消息: ")), 0u);
}

TEST_F(WireServerTest, PortInUse) {
    // Another program holding the port from Option.ini.
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(server_.Port());
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);

    ASSERT_TRUE(server_.Start({}, /*waitUntilAccepting=*/false));
    EXPECT_TRUE(server_.WaitForStderr(PortInUseText)) << server_.Describe();
    // Without the port there is no start line, and the message names the port.
    EXPECT_EQ(server_.WaitForExit(), 1);
    EXPECT_EQ(server_.Stdout(), "");
    EXPECT_NE(
        server_.Stderr().find("port " + std::to_string(server_.Port()) + ": " + PortInUseText),
        std::string::npos)
        << server_.Describe();
    // A service of the same mode may be what holds the port: the message names it.
    EXPECT_NE(server_.Stderr().find("When the service vorskpolice.service runs on this computer, "
                                    "it holds this port"),
              std::string::npos)
        << server_.Describe();
    ::close(other);
}

// pms-send, the PMS on the command line, against the same server: the response's bytes
// and a newline on success, a non-zero status and a message when no response comes.
TEST_F(WireServerTest, PmsSend) {
    ASSERT_TRUE(server_.Start());
    const std::filesystem::path bin = std::getenv("VORSK_BIN_DIR");
    const std::filesystem::path work = server_.Folder().parent_path();
    const std::string tooLong = (work / "too-long.xml").string();
    { std::ofstream(tooLong, std::ios::binary) << std::string(16385, 'a'); }
    struct TCase {
        std::string arguments;
        int status;
        std::string out;
    };
    const std::string port = std::to_string(server_.Port());
    const TCase cases[] = {
        {port + " '<A>1</A>'", 0, "<PoliceResponse></PoliceResponse>\n"},
        {port + " - < /dev/null", 0, "<PoliceResponse></PoliceResponse>\n"},
        {port + " -f '" + tooLong + "'", 1, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string command = "'" + (bin / "pms-send").string() + "' 127.0.0.1 " + c.arguments +
                              " > '" + (work / "out").string() + "' 2> '" +
                              (work / "err").string() + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(vorsk::test::ReadFileBytes(work / "out"), c.out);
        EXPECT_EQ(vorsk::test::ReadFileBytes(work / "err").empty(), c.status == 0);
    }
    ASSERT_EQ(server_.Stop(), 0);
    EXPECT_EQ(ReceivedRequests(server_.LogBytes()), (std::vector<std::string>{"<A>1</A>", ""}));
}

}  // namespace
