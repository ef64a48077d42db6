// pms-load: a load generator for an interface server. Runs a fixed number of exchanges,
// each on its own connection, from a fixed number of concurrent clients, and prints the
// rate and the latency percentiles.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PmsClientUnit.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const Usage =
    "Usage: pms-load HOST PORT [--requests N] [--concurrency C] [--payload FILE]\n"
    "                [--timeout SECONDS] [--hold SECONDS]\n"
    "\n"
    "Runs N exchanges (default 1000) against an interface server with C concurrent\n"
    "connections (default 1); each exchange opens its own connection, sends the request\n"
    "with its NUL and reads the response up to its NUL. The request is the bytes of FILE\n"
    "(default: <PoliceRequest/>); every \"{n}\" in it becomes the exchange's number (0 to\n"
    "N-1), so that requests can differ, e.g. in the room of an IssueCard request.\n"
    "Prints exchanges per second, the latency percentiles\n"
    "p50, p90, p99 and the maximum, and the number of failed exchanges (no response, or\n"
    "no response within the timeout, default 30 seconds). Exits with 1 when any failed.\n"
    "\n"
    "With --hold, opens N connections instead, sends the request on each without its NUL,\n"
    "prints \"holding N connections\" and keeps them open for SECONDS (at most 600), for\n"
    "measuring what a waiting connection costs the server.\n";

// Defaults apply unless an option overrides them; host and port have none and come from the two
// positional arguments.
struct TSettings {
    std::string host;
    std::string port;
    long requests = 1000;
    long concurrency = 1;
    long timeoutSeconds = 30;
    long holdSeconds = -1;  // -1: exchanges, not held connections
    std::string payload = "<PoliceRequest/>";
};

// Needs the whole text to be a number of at least minimum. The empty check matters when minimum is
// 0, because strtol turns "" into 0 and would let it pass. The value is written even when the
// result is false.
bool ParseCount(const std::string& text, long minimum, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= minimum;
}

// Expects ascending order and returns a measured value, not an interpolated one. With 1000
// latencies and 0.90, 0.90 * 999 + 0.5 is 899.6, cut to index 899, the 900th smallest. Empty input
// gives 0, as when every exchange failed.
double Percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    std::size_t index =
        static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// The request of exchange number `index`: the payload with every "{n}" replaced by it.
std::string RequestFor(const std::vector<std::string>& pieces, long index) {
    // The number goes between neighbouring pieces: "a", "b" and "" with index 7 give "a7b7". A
    // single piece, from a payload without a marker, is returned unchanged.
    std::string request = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) request += std::to_string(index) + pieces[i];
    return request;
}

// Cuts the payload once so that workers need not search it for each exchange. The result has one
// piece more than there are markers, some possibly empty: "a{n}b{n}" gives "a", "b" and "". It is
// therefore never empty, which RequestFor relies on when it calls front().
std::vector<std::string> SplitAtNumber(const std::string& payload) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t at; (at = payload.find("{n}", from)) != std::string::npos; from = at + 3)
        pieces.push_back(payload.substr(from, at - from));
    pieces.push_back(payload.substr(from));
    return pieces;
}

// Returns the exit status for main to pass on: 2 for a run that could not be set up, as opposed to
// 1 for a run with failed exchanges.
int Fail(const std::string& message) {
    std::cerr << "pms-load: " << message << '\n';
    return 2;
}

// Opens the connections one after another and gives up at the first that fails. The vector owns
// them through pointers because the connection type cannot be copied; leaving the function closes
// them all, on failure too.
int HoldConnections(const TPmsAddress& server, const TSettings& settings) {
    std::vector<std::unique_ptr<TPmsHeldConnection>> held;
    held.reserve(static_cast<std::size_t>(settings.requests));
    for (long i = 0; i < settings.requests; ++i) {
        held.push_back(std::make_unique<TPmsHeldConnection>(server, settings.payload));
        if (!held.back()->Error().empty()) return Fail(held.back()->Error());
    }
    std::printf("holding %ld connections\n", settings.requests);
    // When stdout is a pipe or a file it is usually buffered, so without the flush a script
    // waiting for this line would not see it until the hold is over.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(settings.holdSeconds));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TSettings settings;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (argument.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return Fail(argument + " needs a value (see --help)");
            std::string value = argv[++i];
            bool good = true;
            if (argument == "--requests") {
                good = ParseCount(value, 1, settings.requests);
            } else if (argument == "--concurrency") {
                good = ParseCount(value, 1, settings.concurrency) && settings.concurrency <= 4096;
            } else if (argument == "--hold") {
                // 0 is allowed and closes the connections right after the message. The default of
                // -1 lies below the minimum, so it remains a reliable sign that the option was not
                // given.
                good = ParseCount(value, 0, settings.holdSeconds) && settings.holdSeconds <= 600;
            } else if (argument == "--timeout") {
                // 0 is valid here too: PmsExchange then waits without a limit.
                good = ParseCount(value, 0, settings.timeoutSeconds);
            } else if (argument == "--payload") {
                std::ifstream in(value, std::ios::binary);
                if (!in) return Fail("cannot read " + value);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                settings.payload = bytes.str();
            } else {
                return Fail("unknown option " + argument + " (see --help)");
            }
            if (!good) return Fail("bad value for " + argument + ": " + value);
        } else {
            positional.push_back(argument);
        }
    }
    // Positional arguments are collected in order, so options may stand before, between or after
    // HOST and PORT.
    if (positional.size() != 2) {
        std::cerr << Usage;
        return 2;
    }
    settings.host = positional[0];
    settings.port = positional[1];

    TPmsAddress server;
    // Resolved once, before the clock starts, so name lookup is not part of the measured times.
    try {
        server = ResolvePmsAddress(settings.host, settings.port);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }

    if (settings.holdSeconds >= 0) return HoldConnections(server, settings);

    // More workers than requests would have nothing to do: 3 requests with a concurrency of 8
    // start 3 threads.
    const long workers = std::min(settings.concurrency, settings.requests);
    const std::vector<std::string> pieces = SplitAtNumber(settings.payload);
    std::atomic<long> next{0};
    std::atomic<long> failures{0};
    // Each worker appends to its own inner vector, so no lock is needed. The outer vector gets its
    // full size before any thread starts and must not grow while they run, or their references
    // would dangle.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(workers));
    std::string firstError;
    std::atomic_flag errorTaken = ATOMIC_FLAG_INIT;

    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (long w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            auto& mine = latencies[static_cast<std::size_t>(w)];
            // fetch_add hands each number to exactly one worker, so faster workers take more. With
            // 1000 requests the numbers 0 to 999 are used; a worker that draws 1000 or more stops.
            for (long index; (index = next.fetch_add(1)) < settings.requests;) {
                const std::string request = RequestFor(pieces, index);
                auto begin = Clock::now();
                TPmsReply reply =
                    PmsExchange(server, request, std::chrono::seconds(settings.timeoutSeconds));
                auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                // Only answered exchanges give a latency, so timeouts do not shift the
                // percentiles; they show up in the failure count instead.
                if (reply.answered) {
                    mine.push_back(took);
                } else {
                    failures.fetch_add(1);
                    // Only the first thread to set the flag finds it clear, so just one ever
                    // writes the string. Main reads it after the joins, when no writer is left.
                    if (!errorTaken.test_and_set()) firstError = reply.error;
                }
            }
        });
    }
    // The joins must come before the latencies are merged, since the workers write to them until
    // they end.
    for (auto& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for (auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());

    std::printf("server       %s port %s\n", settings.host.c_str(), settings.port.c_str());
    // The worker count is the number of threads started, which can be below the requested
    // concurrency. The size is that of the payload before any number is put in.
    std::printf("exchanges    %ld (concurrency %ld, request %zu bytes)\n", settings.requests,
                workers, settings.payload.size());
    std::printf("answered     %zu\n", all.size());
    std::printf("failed       %ld%s%s\n", failures.load(),
                firstError.empty() ? "" : "  first: ", firstError.c_str());
    std::printf("elapsed      %.3f s\n", seconds);
    // Counts answered exchanges only: 1000 exchanges with 100 failures in 3 seconds print 300.
    std::printf("rate         %.0f exchanges/s\n", static_cast<double>(all.size()) / seconds);
    std::printf("latency ms   p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", Percentile(all, 0.50),
                Percentile(all, 0.90), Percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    return failures.load() == 0 ? 0 : 1;
}
