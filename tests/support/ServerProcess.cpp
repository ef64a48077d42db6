/*
 * Runs a server program as a child process in a temporary folder and speaks to it over plain TCP
 * on the loopback address. The constructor lays out the folder, picks a port and writes it to
 * Option.ini; Start then spawns the program and probes that port until a connection succeeds. A
 * pid_ above 0 means a child not yet reaped: Start sets it, and Reap, which stopping and exit
 * checks go through, stores the status and puts pid_ back to -1. Output goes to files, so it can
 * be read during the run and after it.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorsk::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Never negative: poll takes a negative timeout as no limit, so a deadline already past must give
// 0.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// ctest names the programs' folder; run by hand, a test finds them beside itself.
fs::path BinDir() {
    const char* dir = std::getenv("VORSK_BIN_DIR");
    // A variable set to nothing counts as unset.
    if (dir != nullptr && *dir != '\0') return dir;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// One number for both ways of ending, as shells do it: exit code 3 gives 3, death by SIGKILL (9)
// gives 137.
int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

std::string BinFile(const std::string& name) { return (BinDir() / name).string(); }

// A file that is missing or cannot be opened reads as empty, so WaitForText can poll for one that
// does not exist yet.
std::string ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

uint16_t PickFreePort() {
    // Below 32768: the kernel hands out ports from 32768 up to outgoing connections (and to
    // a bind to port 0), so a port taken from there could be in use again at once.
    constexpr uint16_t First = 20000;
    constexpr uint16_t Count = 32768 - First;
    // The start depends on the process id, so test processes running side by side tend to try
    // different ports, and each attempt moves on by one. Process id 1000 starts at 7919000, which
    // is 2840 modulo 12768: port 22840.
    static std::atomic<uint32_t> next{static_cast<uint32_t>(::getpid()) * 7919u};
    for (uint16_t attempt = 0; attempt < Count; ++attempt) {
        const auto port = static_cast<uint16_t>(First + next.fetch_add(1) % Count);
        int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) throw std::runtime_error("socket() failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binding on all addresses also fails when the port is taken on just one of them.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(sock);
        // The probe socket is closed by now, so the caller can bind the port, but nothing reserves
        // it until then.
        if (bound) return port;
    }
    throw std::runtime_error("could not pick a free port");
}

// ---- TRawClient ----

TRawClient::~TRawClient() { Close(); }

// Connects without blocking, so that wait bounds the attempt, then makes the socket blocking again
// for Send. An earlier connection is closed first, and a failed attempt leaves no socket open.
bool TRawClient::Connect(uint16_t port, std::chrono::milliseconds wait) {
    Close();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) return false;
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            Close();
            return false;
        }
        pollfd ready{socket_, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // poll reports a refused connection as ready too; SO_ERROR tells success from failure.
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1 ||
            ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            Close();
            return false;
        }
    }
    int flags = ::fcntl(socket_, F_GETFL);
    ::fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool TRawClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into a false result instead of a SIGPIPE that would end the test process.
        ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Ends the sending half only: the server sees the end of input, while its reply can still be
// received.
void TRawClient::ShutdownWrite() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_WR);
}

TExchangeResult TRawClient::ReadUntilClosed(std::chrono::milliseconds wait) {
    TExchangeResult result;
    if (socket_ < 0) return result;
    // One deadline for the whole read, so a server that trickles bytes cannot extend it.
    auto deadline = Clock::now() + wait;
    char buffer[65536];
    for (;;) {
        pollfd ready{socket_, POLLIN, 0};
        int polled = ::poll(&ready, 1, RemainingMs(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return result;  // the wait ran out: still open
        ssize_t received = ::recv(socket_, buffer, sizeof buffer, 0);
        if (received > 0) {
            result.bytes.append(buffer, static_cast<std::size_t>(received));
        } else if (received == 0 || errno != EINTR) {
            // A reset or another receive error counts as closed as well; the bytes received before
            // it are kept.
            result.closed = true;
            return result;
        }
    }
}

void TRawClient::Close(bool reset) {
    if (socket_ < 0) return;
    if (reset) {
        // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
        // normal end of stream.
        linger hard{1, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(socket_);
    socket_ = -1;
}

// wait applies to connecting and to reading separately, so the two together can take twice as
// long. A failed Send does not end the exchange: whatever the server answered before closing is
// still read.
TExchangeResult Exchange(uint16_t port, std::string_view request, std::chrono::milliseconds wait) {
    TRawClient client;
    if (!client.Connect(port, wait)) return {};
    client.Send(request);
    return client.ReadUntilClosed(wait);
}

TExchangeResult ExchangeRequest(uint16_t port, std::string_view request,
                                std::chrono::milliseconds wait) {
    std::string framed(request);
    framed.push_back('\0');
    return Exchange(port, framed, wait);
}

// ---- TServerProcess ----

TServerProcess::TServerProcess() : TServerProcess(TOptions{}) {}

TServerProcess::TServerProcess(TOptions options) : options_(std::move(options)) {
    std::string pattern = (fs::temp_directory_path() / "vorsk-e2e-XXXXXX").string();
    // mkdtemp fills in the X's in pattern itself, so root_ takes the name only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    folder_ = root_ / "program";
    // The program runs from a directory other than its own folder, so files it finds by a bare
    // relative name are not those beside it.
    workDir_ = root_ / "elsewhere";
    fs::create_directories(folder_);
    fs::create_directories(workDir_);

    fs::path bin = BinDir();
    fs::copy_file(bin / options_.program, folder_ / options_.program);
    if (fs::exists(bin / "libVorsk.so"))
        fs::copy_file(bin / "libVorsk.so", folder_ / "libVorsk.so");

    // Must come before WriteOptionIni, which writes port_ into the file.
    port_ = PickFreePort();
    WriteOptionIni(options_.optionIniExtra);
    if (options_.vorskSimIni) WriteFile("VorskSim.ini", *options_.vorskSimIni);
}

TServerProcess::~TServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // The child has to be gone before the folder is removed, or it could still write there.
        Reap(DefaultWait);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TServerProcess::WriteFile(const std::string& name, std::string_view bytes) const {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + name);
}

// Replaces the whole file. extra follows the port line directly, so keys without a header of their
// own belong to [SysOption], while a text such as "[RecordStore]..." opens a new section.
void TServerProcess::WriteOptionIni(std::string_view extra) const {
    std::string text = "[SysOption]\r\n" + options_.portKey + "=" + std::to_string(port_) + "\r\n";
    text.append(extra);
    WriteFile("Option.ini", text);
}

testing::AssertionResult TServerProcess::Start(const std::vector<std::string>& extraArguments,
                                               bool waitUntilAccepting) {
    if (pid_ > 0) return testing::AssertionFailure() << "already running";

    std::string programPath = (folder_ / options_.program).string();
    std::vector<std::string> arguments{programPath, "--headless"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    // argv points into the strings of arguments, which must not change or grow from here until the
    // spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::string outPath = (root_ / "stdout.txt").string();
    std::string errPath = (root_ / "stderr.txt").string();
    std::string workPath = workDir_.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Truncated on each start, so Stdout and Stderr show the latest run only.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, workPath.c_str());
    int spawned =
        ::posix_spawn(&pid_, programPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number rather than setting errno, and pid_ is not to be relied
    // on after a failure.
    if (spawned != 0) {
        pid_ = -1;
        return testing::AssertionFailure()
               << "could not start " << programPath << ": errno " << spawned;
    }
    if (!waitUntilAccepting) return testing::AssertionSuccess();

    auto deadline = Clock::now() + DefaultWait;
    while (Clock::now() < deadline) {
        TRawClient probe;
        if (probe.Connect(port_, 1s)) return testing::AssertionSuccess();
        // A look without waiting: a program that died at start-up fails the test at once, with its
        // output, instead of using up the whole wait.
        if (Reap(0ms)) {
            return testing::AssertionFailure()
                   << "the program ended before accepting (status " << status_ << ")\n"
                   << Describe();
        }
        std::this_thread::sleep_for(20ms);
    }
    // The program is still running here and pid_ is kept, so Stop or the destructor can end it.
    return testing::AssertionFailure()
           << "the program did not accept on port " << port_ << " in time\n"
           << Describe();
}

// Returns true when no child is left to wait for. waitpid has no timeout, so it is polled every 10
// ms; a wait of 0 checks exactly once.
bool TServerProcess::Reap(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return true;
    auto deadline = Clock::now() + wait;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // Any error but an interruption means there is no child to collect: it counts as ended,
        // with status -1.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            status_ = done == pid_ ? StatusOf(status) : -1;
            // Cleared so that no later kill can reach another process that was given the same id.
            pid_ = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Empty both when the wait runs out and when no child is held, even if its status was collected
// earlier.
std::optional<int> TServerProcess::WaitForExit(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return std::nullopt;
    if (!Reap(wait)) return std::nullopt;
    return status_;
}

// Asks with SIGTERM first and kills only when wait runs out. A program that SIGTERM ends directly
// gives 143, one that had to be killed 137.
int TServerProcess::Stop(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    if (!Reap(wait)) {
        ::kill(pid_, SIGKILL);
        Reap(DefaultWait);
    }
    return status_;
}

bool TServerProcess::WaitForText(const fs::path& file, std::string_view text,
                                 std::chrono::milliseconds wait) const {
    auto deadline = Clock::now() + wait;
    for (;;) {
        if (ReadFileBytes(file).find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        if (pid_ > 0) {
            // Peek without reaping: a finished program has written all it will write.
            siginfo_t info{};
            // WNOWAIT leaves the status for Reap to collect. With WNOHANG the call also returns 0
            // when the child still runs, and si_pid, zeroed above, tells the two apart.
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                // Read once more: the text may have been written after the read above and before
                // the program ended.
                return ReadFileBytes(file).find(text) != std::string::npos;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool TServerProcess::WaitForStdout(std::string_view text, std::chrono::milliseconds wait) const {
    return WaitForText(root_ / "stdout.txt", text, wait);
}

bool TServerProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds wait) const {
    return WaitForText(root_ / "stderr.txt", text, wait);
}

std::string TServerProcess::Stdout() const { return ReadFileBytes(root_ / "stdout.txt"); }

std::string TServerProcess::Stderr() const { return ReadFileBytes(root_ / "stderr.txt"); }

std::string TServerProcess::LogBytes() const {
    std::vector<fs::path> logs;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty log instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".LOG")
            logs.push_back(entry.path());
    }
    // Directory order is unspecified; sorting by path joins the logs in the same order each time.
    std::sort(logs.begin(), logs.end());
    std::string bytes;
    for (const auto& log : logs) bytes += ReadFileBytes(log);
    return bytes;
}

std::string TServerProcess::Describe() const {
    return "--- stdout ---\n" + Stdout() + "\n--- stderr ---\n" + Stderr() + "\n--- log ---\n" +
           LogBytes();
}

}  // namespace vorsk::test
