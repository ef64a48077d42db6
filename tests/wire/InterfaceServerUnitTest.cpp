#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InterfaceServerUnit.h"
#include "ServerProcess.h"
#include "WireUnit.h"

using namespace std::string_literals;
using namespace std::chrono_literals;
using vorsk::test::ExchangeRequest;
using vorsk::test::TExchangeResult;
using vorsk::test::TRawClient;

namespace {

const std::string StartLineText = "公安接口监听服务器已经启动...";
const std::string StopLine = "接口监听服务器已经停止。";
const std::string PortInUseText = "Could not bind socket. Address and port are already in use.";

// What the fake handlers saw; shared with connection threads that may outlive a test's
// server, so it is held by shared_ptr.
struct TRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::u16string> requests;
    int created = 0;
    int released = 0;
    int inside = 0;  // handlers inside HandleMessage now
    bool blockHandlers = false;
    bool blockCreation = false;  // CreateHandler waits while set
    int creating = 0;            // calls inside CreateHandler now
    std::string response = "<Response>ok</Response>";
    bool throwInHandler = false;

    template <class Predicate>
    bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, predicate);
    }
    void Release() {
        std::lock_guard lock(mutex);
        blockHandlers = false;
        blockCreation = false;
        changed.notify_all();
    }
};

class TFakeHandler final : public TMessageHandler {
public:
    explicit TFakeHandler(std::shared_ptr<TRecorder> recorder) : recorder_(std::move(recorder)) {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->created;
        recorder_->changed.notify_all();
    }
    ~TFakeHandler() override {
        std::lock_guard lock(recorder_->mutex);
        ++recorder_->released;
        recorder_->changed.notify_all();
    }
    void HandleMessage(TConnection& connection, const std::u16string& request) override {
        std::string response;
        {
            std::unique_lock lock(recorder_->mutex);
            recorder_->requests.push_back(request);
            ++recorder_->inside;
            recorder_->changed.notify_all();
            recorder_->changed.wait_for(lock, 60s, [&] { return !recorder_->blockHandlers; });
            --recorder_->inside;
            if (recorder_->throwInHandler) throw std::runtime_error("handler failed");
            response = recorder_->response;
        }
        WriteResponse(connection, response);
    }

private:
    std::shared_ptr<TRecorder> recorder_;
};

TInterfacePlug FakePlug(const std::shared_ptr<TRecorder>& recorder) {
    TInterfacePlug plug;
    plug.CreateHandler = [recorder] {
        {
            std::unique_lock lock(recorder->mutex);
            ++recorder->creating;
            recorder->changed.notify_all();
            recorder->changed.wait_for(lock, 60s, [&] { return !recorder->blockCreation; });
            --recorder->creating;
        }
        return std::make_unique<TFakeHandler>(recorder);
    };
    return plug;
}

class InterfaceServerTest : public testing::Test {
protected:
    std::unique_ptr<TInterfaceServer> MakeServer(int32_t port, TInterfacePlug plug) {
        return std::make_unique<TInterfaceServer>(port, std::move(plug), StartLineText, StopLine,
                                                  [this](const std::string& line) {
                                                      std::lock_guard lock(linesMutex_);
                                                      lines_.push_back(line);
                                                  });
    }
    std::unique_ptr<TInterfaceServer> StartServer(TInterfacePlug plug) {
        auto server = MakeServer(vorsk::test::PickFreePort(), std::move(plug));
        server->StartListening();
        return server;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    std::shared_ptr<TRecorder> recorder_ = std::make_shared<TRecorder>();

private:
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

TEST_F(InterfaceServerTest, OneExchangePerConnection) {
    auto server = StartServer(FakePlug(recorder_));
    ASSERT_TRUE(server->Listening());
    ASSERT_NE(server->BoundPort(), 0);

    TExchangeResult result =
        vorsk::test::Exchange(server->BoundPort(), "<Request>1</Request>\0<Request>2</Request>\0"s);
    EXPECT_EQ(result.bytes, "<Response>ok</Response>\0"s);
    EXPECT_TRUE(result.closed);
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->released == 1; }));
    EXPECT_EQ(recorder_->requests, std::vector<std::u16string>{u"<Request>1</Request>"});
    EXPECT_EQ(recorder_->created, 1);
}

// Reads until the server ends its side of the connection; false on a reset before that (or
// when the wait ran out).
bool ReadToTheEnd(TRawClient& client, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        pollfd ready{client.Socket(), POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0) return false;
        ssize_t got = ::recv(client.Socket(), buffer, sizeof buffer, 0);
        if (got == 0) return true;
        if (got < 0) return false;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// After the server has closed its socket: whether it closed without a reset. A reset that
// follows the server's end of stream does not show in reads (they give the end of stream
// all the same), so the client ends its side too, waits until the connection is closed and
// asks for the socket's error: none after a normal close, EPIPE after a reset.
bool ClosedWithoutReset(TRawClient& client) {
    ::shutdown(client.Socket(), SHUT_WR);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(client.Socket(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
        if (info.tcpi_state == TCP_CLOSE) break;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(client.Socket(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    EXPECT_EQ(error, 0) << "the connection ended in a reset";
    return error == 0;
}

// A PMS that sends more than one request, or more than the limit, before it reads: it gets
// the whole response (or none) and then a normal end of the connection, never a reset, even
// when it sends more than the sockets' buffers hold and closes only after the server. (The
// server's close comes before the PMS's own: the stop waits for the exchanges to end, which
// they do once they have read what the PMS sent and waited for more in vain.)
TEST_F(InterfaceServerTest, BytesAfterTheRequestEndInANormalClose) {
    auto server = StartServer(FakePlug(recorder_));
    struct TCase {
        const char* name;
        std::string sent;
        std::string expected;
    };
    const std::string response = "<Response>ok</Response>\0"s;
    const TCase cases[] = {
        {"second request", "<Request>1</Request>\0<Request>2</Request>\0"s, response},
        {"much after the NUL", "<Request>1</Request>\0"s + std::string(100000, 'x'), response},
        {"more after the NUL than the buffers hold",
         "<Request>1</Request>\0"s + std::string(1 << 20, 'x'), response},
        {"too long", std::string(MaxRequestBytes + 4000, 'a') + '\0', ""},
    };
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        clients.push_back(std::make_unique<TRawClient>());
        ASSERT_TRUE(clients.back()->Connect(server->BoundPort()));
        EXPECT_TRUE(clients.back()->Send(c.sent));
        std::string received;
        EXPECT_TRUE(ReadToTheEnd(*clients.back(), received));
        EXPECT_EQ(received, c.expected);
    }
    EXPECT_TRUE(server->StopListening());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(ClosedWithoutReset(*clients[i]));
    }
    EXPECT_EQ(recorder_->released, 4);
    EXPECT_EQ(recorder_->requests.size(), 3u);
}

TEST_F(InterfaceServerTest, FailedReadReleasesHandlerWithoutResponse) {
    auto server = StartServer(FakePlug(recorder_));
    struct TCase {
        const char* name;
        std::string sent;
    };
    const TCase cases[] = {
        {"too long", std::string(MaxRequestBytes + 1, 'a') + '\0'},
        {"closed before NUL", "<Request>"},
        {"nothing sent", ""},
    };
    int expectedReleased = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRawClient client;
        ASSERT_TRUE(client.Connect(server->BoundPort()));
        client.Send(c.sent);
        client.ShutdownWrite();
        TExchangeResult result = client.ReadUntilClosed();
        EXPECT_EQ(result.bytes, "");
        EXPECT_TRUE(result.closed);
        ++expectedReleased;
        ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->released == expectedReleased; }));
    }
    EXPECT_EQ(recorder_->created, expectedReleased);
    EXPECT_TRUE(recorder_->requests.empty());
    // The listener goes on.
    EXPECT_EQ(ExchangeRequest(server->BoundPort(), "<Request/>").bytes,
              "<Response>ok</Response>\0"s);
}

TEST_F(InterfaceServerTest, HandlerErrorEndsOnlyThatExchange) {
    recorder_->throwInHandler = true;
    auto server = StartServer(FakePlug(recorder_));
    TExchangeResult failed = ExchangeRequest(server->BoundPort(), "<Request/>");
    EXPECT_EQ(failed.bytes, "");
    EXPECT_TRUE(failed.closed);
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->released == 1; }));

    recorder_->throwInHandler = false;
    EXPECT_EQ(ExchangeRequest(server->BoundPort(), "<Request/>").bytes,
              "<Response>ok</Response>\0"s);
}

TEST_F(InterfaceServerTest, EmptyPlugReadsAndCloses) {
    auto server = StartServer(TInterfacePlug{});
    TExchangeResult result = ExchangeRequest(server->BoundPort(), "<Request/>");
    EXPECT_EQ(result.bytes, "");
    EXPECT_TRUE(result.closed);
}

TEST_F(InterfaceServerTest, CreateHandlerThrowingEndsTheExchange) {
    TInterfacePlug plug;
    plug.CreateHandler = []() -> std::unique_ptr<TMessageHandler> {
        throw std::runtime_error("no device");
    };
    auto server = StartServer(std::move(plug));
    TExchangeResult result = ExchangeRequest(server->BoundPort(), "<Request/>");
    EXPECT_EQ(result.bytes, "");
    EXPECT_TRUE(result.closed);
}

// Far more simultaneous exchanges than the backlog, all inside their handlers at once:
// every connection has a thread of its own.
TEST_F(InterfaceServerTest, ConnectionsAreServedConcurrently) {
    constexpr int Connections = 40;
    recorder_->blockHandlers = true;
    auto server = StartServer(FakePlug(recorder_));

    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < Connections; ++i) {
        clients.push_back(std::make_unique<TRawClient>());
        ASSERT_TRUE(clients.back()->Connect(server->BoundPort()));
        clients.back()->Send("<Request>" + std::to_string(i) + "</Request>" + '\0');
    }
    EXPECT_TRUE(recorder_->WaitFor([&] { return recorder_->inside == Connections; }));
    recorder_->Release();
    for (auto& client : clients) {
        TExchangeResult result = client->ReadUntilClosed();
        EXPECT_EQ(result.bytes, "<Response>ok</Response>\0"s);
        EXPECT_TRUE(result.closed);
    }
}

// A burst of connections all at once, more than the threads parked from the start, every
// exchange inside its handler at the same time: the pool grows with the burst and each
// connection is answered.
TEST_F(InterfaceServerTest, ABurstOfConnectionsIsAnsweredWhole) {
    constexpr int Connections = 64;
    recorder_->blockHandlers = true;
    auto server = StartServer(FakePlug(recorder_));
    const uint16_t port = server->BoundPort();

    std::mutex startMutex;
    std::condition_variable startSignal;
    bool go = false;
    std::vector<std::future<TExchangeResult>> exchanges;
    for (int i = 0; i < Connections; ++i)
        exchanges.push_back(std::async(std::launch::async, [&, i] {
            {
                std::unique_lock lock(startMutex);
                startSignal.wait(lock, [&] { return go; });
            }
            return ExchangeRequest(port, "<Request>" + std::to_string(i) + "</Request>");
        }));
    {
        std::lock_guard lock(startMutex);
        go = true;
    }
    startSignal.notify_all();
    EXPECT_TRUE(recorder_->WaitFor([&] { return recorder_->inside == Connections; }))
        << "only " << recorder_->inside << " exchanges were served at once";
    recorder_->Release();
    for (auto& exchange : exchanges) {
        TExchangeResult result = exchange.get();
        EXPECT_EQ(result.bytes, "<Response>ok</Response>\0"s);
        EXPECT_TRUE(result.closed);
    }
    EXPECT_EQ(recorder_->requests.size(), static_cast<std::size_t>(Connections));
}

// The threads of this process now.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The stop ends every thread of the listener, the parked ones too, and later connections are
// refused.
TEST_F(InterfaceServerTest, StopEndsTheParkedThreadsAndRefusesLaterConnections) {
    // A sanitizer's own thread starts with the first thread of the process: not counted.
    std::thread([] {}).join();
    const std::size_t before = ThreadCount();
    auto server = StartServer(FakePlug(recorder_));
    const uint16_t port = server->BoundPort();
    EXPECT_EQ(ExchangeRequest(port, "<Request/>").bytes, "<Response>ok</Response>\0"s);
    EXPECT_GT(ThreadCount(), before + 1) << "no threads parked in accept";

    EXPECT_TRUE(server->StopListening());
    // /proc/self/task read while threads end can miss one that is still ending: the count
    // must stay down for a few readings in a row.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    int readingsDown = 0;
    while (readingsDown < 5 && std::chrono::steady_clock::now() < giveUp) {
        readingsDown = ThreadCount() <= before ? readingsDown + 1 : 0;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(readingsDown, 5) << "threads of the listener outlive its stop";
    EXPECT_LE(ThreadCount(), before) << "threads of the listener outlive its stop";
    TRawClient late;
    EXPECT_FALSE(late.Connect(port, 2s));
}

// A peer outside the allow-list is closed by the thread that accepted it before anything is
// read: no handler is made, nothing is answered, the refusal is logged; allowed peers are
// served as before.
TEST_F(InterfaceServerTest, APeerOutsideTheAllowListIsClosedBeforeAnythingIsRead) {
    struct TCase {
        const char* name;
        const char* allowed;
        bool served;
    };
    const TCase cases[] = {
        {"another address", "10.1.2.3", false},
        {"another network", "192.168.0.0/16", false},
        {"this address", "10.1.2.3 127.0.0.1", true},
        {"this network", "127.0.0.0/8", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<TRecorder>();
        auto entries = std::make_shared<std::vector<std::string>>();
        auto entriesMutex = std::make_shared<std::mutex>();
        auto server = MakeServer(0, FakePlug(recorder));
        server->SetPeerFilter(TPeerFilter(c.allowed));
        server->SetLogEntrySink([entries, entriesMutex](const std::string& entry) {
            std::lock_guard lock(*entriesMutex);
            entries->push_back(entry);
        });
        server->StartListening();
        TExchangeResult result = ExchangeRequest(server->BoundPort(), "<Request/>");
        EXPECT_TRUE(result.closed);
        EXPECT_TRUE(server->StopListening());
        if (c.served) {
            EXPECT_EQ(result.bytes, "<Response>ok</Response>\0"s);
            EXPECT_EQ(recorder->created, 1);
            EXPECT_TRUE(entries->empty());
            continue;
        }
        EXPECT_EQ(result.bytes, "");
        EXPECT_EQ(recorder->created, 0) << "a handler was made for a refused peer";
        EXPECT_TRUE(recorder->requests.empty());
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ(entries->front(), TRefusalLog::EntryText(0x7f000001, 0));
    }
}

TEST_F(InterfaceServerTest, StartAndStopLines) {
    auto server = StartServer(FakePlug(recorder_));
    uint16_t port = server->BoundPort();
    EXPECT_EQ(Lines(), std::vector<std::string>{StartLineText});
    EXPECT_TRUE(server->StopListening());
    EXPECT_EQ(Lines(), (std::vector<std::string>{StartLineText, StopLine}));
    EXPECT_FALSE(server->Listening());
    EXPECT_EQ(server->BoundPort(), 0);
    TRawClient client;
    EXPECT_FALSE(client.Connect(port, 2s));
}

TEST_F(InterfaceServerTest, PortInUse) {
    // Another program listening on the port (without SO_REUSEADDR, as most do).
    int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(vorsk::test::PickFreePort());
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length), 0);

    auto server = MakeServer(ntohs(address.sin_port), FakePlug(recorder_));
    try {
        server->StartListening();
        ADD_FAILURE() << "StartListening did not fail";
    } catch (const TListenError& error) {
        EXPECT_EQ(std::string(error.what()), PortInUseText);
    }
    EXPECT_EQ(Lines(), std::vector<std::string>{StartLineText});
    EXPECT_FALSE(server->Listening());
    ::close(other);
}

TEST_F(InterfaceServerTest, RestartRightAfterStopBindsAgain) {
    auto server = StartServer(FakePlug(recorder_));
    uint16_t port = server->BoundPort();
    // The server closes first, so its end of these connections lingers in TIME_WAIT.
    for (int i = 0; i < 3; ++i) ExchangeRequest(port, "<Request/>");
    ASSERT_TRUE(server->StopListening());
    server.reset();

    auto again = MakeServer(port, FakePlug(recorder_));
    ASSERT_NO_THROW(again->StartListening());
    EXPECT_EQ(ExchangeRequest(port, "<Request/>").bytes, "<Response>ok</Response>\0"s);
}

// A PMS that connects and never sends its NUL is woken by the stop: the stop does not wait.
TEST_F(InterfaceServerTest, StopClosesWaitingConnections) {
    auto server = StartServer(FakePlug(recorder_));
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<TRawClient>());
        ASSERT_TRUE(clients.back()->Connect(server->BoundPort()));
        clients.back()->Send("<Request>");
    }
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->created == 5; }));
    EXPECT_TRUE(server->StopListening());
    for (auto& client : clients) {
        TExchangeResult result = client->ReadUntilClosed();
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(result.bytes, "");
    }
    EXPECT_EQ(recorder_->released, 5);
    EXPECT_TRUE(recorder_->requests.empty());
}

// The stop refuses new connections and closes the ones without a whole request at once,
// while the exchanges that have their request go on and all get their response.
TEST_F(InterfaceServerTest, StopLetsExchangesInFlightAnswerAndClosesTheRest) {
    recorder_->blockHandlers = true;
    auto server = StartServer(FakePlug(recorder_));
    const uint16_t port = server->BoundPort();
    std::vector<std::unique_ptr<TRawClient>> inFlight, unfinished;
    for (int i = 0; i < 4; ++i) {
        inFlight.push_back(std::make_unique<TRawClient>());
        ASSERT_TRUE(inFlight.back()->Connect(port));
        ASSERT_TRUE(inFlight.back()->Send("<Request/>\0"s));
    }
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->inside == 4; }));
    for (int i = 0; i < 3; ++i) {
        unfinished.push_back(std::make_unique<TRawClient>());
        ASSERT_TRUE(unfinished.back()->Connect(port));
        ASSERT_TRUE(unfinished.back()->Send("<Requ"));
    }
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->created == 7; }));

    auto stopped = std::async(std::launch::async, [&] { return server->StopListening(); });
    for (auto& client : unfinished) {
        TExchangeResult result = client->ReadUntilClosed();
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(result.bytes, "");
    }
    TRawClient late;
    EXPECT_FALSE(late.Connect(port, 2s));
    {
        std::lock_guard lock(recorder_->mutex);
        EXPECT_EQ(recorder_->inside, 4);  // all closed above while these still ran
    }
    recorder_->Release();
    for (auto& client : inFlight) {
        TExchangeResult result = client->ReadUntilClosed();
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(result.bytes, "<Response>ok</Response>\0"s);
    }
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(Lines(), (std::vector<std::string>{StartLineText, StopLine}));
    EXPECT_EQ(recorder_->released, 7);
    EXPECT_EQ(recorder_->requests.size(), 4u);
}

// A request that is whole only once the stop has begun is not handled: the stop has let the
// devices go by then. Here the request lies whole in the socket, but the connection thread
// reads it only after the stop has shut the connection down (its handler is still being
// made); reading it then must not lead to the handler.
TEST_F(InterfaceServerTest, ARequestReadAfterTheStopBeganIsNotHandled) {
    recorder_->blockCreation = true;
    auto server = StartServer(FakePlug(recorder_));
    TRawClient client;
    ASSERT_TRUE(client.Connect(server->BoundPort()));
    ASSERT_TRUE(client.Send("<Request/>\0"s));
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->creating == 1; }));

    auto stopped = std::async(std::launch::async, [&] { return server->StopListening(); });
    // The stop shuts down the connection whose request it has not seen.
    TExchangeResult result = client.ReadUntilClosed();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
    recorder_->Release();
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(recorder_->created, 1);
    EXPECT_EQ(recorder_->released, 1);
    EXPECT_TRUE(recorder_->requests.empty()) << "the request was handled after the stop";
}

// With an idle time-out, a connection that sends no byte for that long before its request
// is complete is closed without a response; one that keeps sending, however slowly, is
// answered; without one (0, the default) a connection may stay silent.
TEST_F(InterfaceServerTest, IdleTimeoutClosesOnlyConnectionsThatStopSending) {
    const struct {
        const char* name;
        int idleSeconds;
        const char* first;                  // sent at once
        std::chrono::milliseconds silence;  // then nothing for this long
        std::chrono::milliseconds perByte;  // then the request byte by byte, this apart
        bool answered;
    } cases[] = {
        {"silent from the start", 1, "", 0ms, 0ms, false},
        {"silent after part of the request", 1, "<Req", 0ms, 0ms, false},
        {"slow but sending", 1, "", 0ms, 300ms, true},
        {"no time-out, silent a while", 0, "", 1500ms, 0ms, true},
    };
    const std::string request = "<Request/>\0"s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = MakeServer(0, FakePlug(recorder_));
        server->SetIdleTimeout(std::chrono::seconds(c.idleSeconds));
        server->StartListening();
        TRawClient client;
        ASSERT_TRUE(client.Connect(server->BoundPort()));
        client.Send(c.first);
        if (!c.answered) {
            TExchangeResult result = client.ReadUntilClosed();
            EXPECT_TRUE(result.closed);
            EXPECT_EQ(result.bytes, "");
            continue;
        }
        std::this_thread::sleep_for(c.silence);
        for (char byte : request) {
            EXPECT_TRUE(client.Send(std::string(1, byte)));
            std::this_thread::sleep_for(c.perByte);
        }
        EXPECT_EQ(client.ReadUntilClosed().bytes, "<Response>ok</Response>\0"s);
    }
}

// A handler stuck past the 5000 ms: the stop waits for it that long (never less: an
// exchange still running is given the whole time), then reports it; the stop line still
// comes, and the thread finishes later without touching the released server
// (AddressSanitizer checks).
TEST_F(InterfaceServerTest, StuckHandlerOutlivesTheServer) {
    recorder_->blockHandlers = true;
    auto server = StartServer(FakePlug(recorder_));
    TRawClient client;
    ASSERT_TRUE(client.Connect(server->BoundPort()));
    client.Send("<Request/>\0"s);
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->inside == 1; }));

    const auto stopBegins = std::chrono::steady_clock::now();
    EXPECT_FALSE(server->StopListening());
    EXPECT_GE(std::chrono::steady_clock::now() - stopBegins, 5000ms);
    EXPECT_EQ(Lines(), (std::vector<std::string>{StartLineText, StopLine}));
    server.reset();  // must not block on the stuck thread

    recorder_->Release();
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->released == 1; }));
    // Its socket was shut down by the stop: the late response goes nowhere.
    TExchangeResult result = client.ReadUntilClosed();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
}

TEST_F(InterfaceServerTest, DestructionStopsListening) {
    auto server = StartServer(FakePlug(recorder_));
    uint16_t port = server->BoundPort();
    TRawClient waiting;
    ASSERT_TRUE(waiting.Connect(port));
    ASSERT_TRUE(recorder_->WaitFor([&] { return recorder_->created == 1; }));
    server.reset();
    EXPECT_TRUE(waiting.ReadUntilClosed().closed);
    EXPECT_EQ(recorder_->released, 1);
    TRawClient late;
    EXPECT_FALSE(late.Connect(port, 2s));
}

}  // namespace
