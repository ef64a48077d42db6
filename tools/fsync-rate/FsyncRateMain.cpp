// fsync-rate: how many durable appends per second one writer gets from the disk under a
// folder: append one 4 KiB page to a fresh file, fsync it, again. This is the rate at which
// a store that syncs every commit on its own could commit, the yardstick for the door lock
// record store's "IssueCard" figures (pms-load).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const Usage =
    "Usage: fsync-rate [--count N] [--seconds S] [FOLDER]\n"
    "\n"
    "Appends 4 KiB to a temporary file in FOLDER (default: the working folder) and calls\n"
    "fsync, N times (default 1000) or until S seconds have passed (default 5), whichever\n"
    "comes first, then removes the file. Prints the fsyncs per second and the latency\n"
    "percentiles.\n";

// Accepts the text only if strtol consumed all of it: "12x" stops at the x and is refused, as are
// "" and "0". The value is overwritten even when the result is false, so callers must not go on
// with it then.
bool ParseCount(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && value >= 1;
}

// Picks the nearest measured value without interpolating; the input must be sorted in ascending
// order. With 5 values and 0.90, 0.90 * 4 + 0.5 is 4.1, cut to index 4, the largest. Empty input
// gives 0.
double Percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    long count = 1000, seconds = 5;
    std::string folder = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << Usage;
            return 0;
        }
        if (argument == "--count" || argument == "--seconds") {
            // The bounds test comes first, so argv is not read past its end when the option is the
            // last word. The conditional yields a reference, so the parsed number lands directly
            // in count or seconds.
            if (i + 1 >= argc || !ParseCount(argv[++i], argument == "--count" ? count : seconds)) {
                std::cerr << "fsync-rate: " << argument << " needs a whole number >= 1\n";
                return 2;
            }
        } else if (argument.rfind("--", 0) == 0) {
            std::cerr << Usage;
            return 2;
        } else {
            folder = argument;
        }
    }

    std::string name = folder + "/fsync-rate-XXXXXX";
    // mkstemp replaces the six X characters inside the string itself, so name holds the real path
    // afterwards, which unlink needs.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        std::cerr << "fsync-rate: cannot create a file in " << folder << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }
    unlink(name.c_str());  // the open descriptor keeps it until the end

    const std::vector<char> page(4096, 'x');
    std::vector<double> latencies;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    // The clock is checked only between appends. One begun just before the end is finished and
    // counted, so the elapsed time can exceed the limit.
    for (long i = 0; i < count && Clock::now() < end; ++i) {
        const auto begin = Clock::now();
        // Each sample spans both the write and the fsync. A short write also ends the run, so
        // every sample stands for a full 4096 byte page.
        if (write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size()) ||
            fsync(fd) != 0) {
            std::cerr << "fsync-rate: " << std::strerror(errno) << '\n';
            close(fd);
            return 1;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    // Taken before closing and sorting, so that neither lowers the reported rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);

    std::sort(latencies.begin(), latencies.end());
    std::printf("folder       %s\n", folder.c_str());
    std::printf("fsyncs       %zu of 4 KiB appends in %.3f s\n", latencies.size(), elapsed);
    std::printf("rate         %.0f fsyncs/s\n", static_cast<double>(latencies.size()) / elapsed);
    // Sorting has put the slowest append last, so back() is the maximum; the check keeps it from
    // being called on an empty vector.
    std::printf("latency ms   p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n",
                Percentile(latencies, 0.50), Percentile(latencies, 0.90),
                Percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    return 0;
}
