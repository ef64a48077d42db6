#pragma once
// End-to-end test support: the real VorskPolice in a temporary folder, and a PMS that talks
// to it over TCP on 127.0.0.1.
//
// Link with `target_link_libraries(<test> PRIVATE vorsk_e2e_support)`. The programs come
// from the folder named by the environment variable VORSK_BIN_DIR (set by ctest), or else
// from the test program's own folder.
//
// Every wait here is bounded; nothing here asserts on time.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsk::test {

using namespace std::chrono_literals;

// How long any single wait of this support may take before it gives up. Generous, because
// sanitizer builds start slowly on a busy machine.
constexpr std::chrono::milliseconds DefaultWait = 30s;

// A port below 32768 that was free a moment ago (bound on all IPv4 addresses and closed).
uint16_t PickFreePort();

// What a PMS saw on one connection.
struct TExchangeResult {
    std::string bytes;    // everything received, a response including its NUL
    bool closed = false;  // the server closed (or reset) the connection within the wait
};

// One exchange as a PMS makes it: connect to 127.0.0.1:port, send `request` as given (the
// caller adds the NUL), then read until the server closes. Send errors are ignored (the
// server may close early), so the result tells what the PMS would have received.
TExchangeResult Exchange(uint16_t port, std::string_view request,
                         std::chrono::milliseconds wait = DefaultWait);

// The same with the NUL appended.
TExchangeResult ExchangeRequest(uint16_t port, std::string_view request,
                                std::chrono::milliseconds wait = DefaultWait);

// A raw client socket to 127.0.0.1 for tests that send in pieces or close early.
// Owns its socket; closes it on destruction.
class TRawClient {
public:
    TRawClient() = default;
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    // Connects; false when the connection is refused or the wait runs out.
    bool Connect(uint16_t port, std::chrono::milliseconds wait = DefaultWait);
    // Sends all bytes (MSG_NOSIGNAL); false on an error (e.g. the server has closed).
    bool Send(std::string_view bytes);
    // Half-close: no more bytes from us; the server's response can still arrive.
    void ShutdownWrite();
    // Reads until the server closes or the wait runs out.
    TExchangeResult ReadUntilClosed(std::chrono::milliseconds wait = DefaultWait);
    // Closes now. With `reset`, the close sends a reset (SO_LINGER 0) instead of a FIN.
    void Close(bool reset = false);

    bool Connected() const { return socket_ >= 0; }
    int Socket() const { return socket_; }

private:
    int socket_ = -1;
};

// The real VorskPolice in a fresh temporary folder.
//
// The constructor makes the folder, copies the program (and libVorsk.so when it is built)
// into it, picks a free port and writes Option.ini with
// "[SysOption]\r\nPolicePortNo=<port>\r\n". Tests may then add or replace files (Option.ini
// extras, VorskSim.ini) before Start. The program runs with its working directory outside
// the folder, with --headless, and its standard output and error go to files beside the
// folder. The destructor kills a program still running and removes everything.
class TServerProcess {
public:
    struct TOptions {
        std::string program = "VorskPolice";
        // The port key written to Option.ini (DoorlockPortNo, MemberPortNo for other modes).
        std::string portKey = "PolicePortNo";
        // Appended to Option.ini after the port line (code-page bytes, CR LF lines).
        std::string optionIniExtra;
        // Written as VorskSim.ini when set; none means no reader is attached.
        std::optional<std::string> vorskSimIni;
    };

    TServerProcess();
    explicit TServerProcess(TOptions options);
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // Writes (replaces) a file in the program folder.
    void WriteFile(const std::string& name, std::string_view bytes) const;
    // Rewrites Option.ini as the port line plus `extra`.
    void WriteOptionIni(std::string_view extra) const;

    // Starts `program --headless extraArguments...` and, with waitUntilAccepting, waits until
    // the port accepts a connection (a connect-and-close, which leaves no trace). Fails when
    // the program could not start, ended early, or did not accept within the wait; the
    // message holds its output.
    testing::AssertionResult Start(const std::vector<std::string>& extraArguments = {},
                                   bool waitUntilAccepting = true);

    // Waits until standard output (or error) contains `text`; false when the wait runs out or
    // the program ends without it.
    bool WaitForStdout(std::string_view text, std::chrono::milliseconds wait = DefaultWait) const;
    bool WaitForStderr(std::string_view text, std::chrono::milliseconds wait = DefaultWait) const;

    // Sends SIGTERM and waits for the end (then SIGKILL). The exit status when the program
    // exited, 128 + signal number when a signal ended it, -1 when it was not running.
    int Stop(std::chrono::milliseconds wait = DefaultWait);
    // Waits for the program to end on its own; the status as Stop, nothing on time-out.
    std::optional<int> WaitForExit(std::chrono::milliseconds wait = DefaultWait);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    const std::filesystem::path& Folder() const { return folder_; }
    uint16_t Port() const { return port_; }
    std::string Stdout() const;
    std::string Stderr() const;
    // The bytes of the daily log (the *.LOG file in the folder; several are joined in name
    // order); empty when there is none.
    std::string LogBytes() const;
    // Output and log, for failure messages.
    std::string Describe() const;

private:
    bool WaitForText(const std::filesystem::path& file, std::string_view text,
                     std::chrono::milliseconds wait) const;
    bool Reap(std::chrono::milliseconds wait);

    TOptions options_;
    std::filesystem::path root_;    // temporary root, removed at the end
    std::filesystem::path folder_;  // the program folder
    std::filesystem::path workDir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    int status_ = 0;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);

// A built file (program, library) in the programs' folder (VORSK_BIN_DIR, or else the test
// program's own folder).
std::string BinFile(const std::string& name);

}  // namespace vorsk::test
