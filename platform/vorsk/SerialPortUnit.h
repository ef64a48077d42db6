#pragma once
// TSerialPort: one open serial port, raw 8N1 without flow control, with reads and writes
// that never wait past a deadline.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

using TDeadline = std::chrono::steady_clock::time_point;

class TSerialPort {
public:
    // Opens the character device at path, takes an exclusive advisory lock on it (flock, so
    // that the server and Pellview on one machine never talk to one reader at once) and sets
    // the line to raw 8N1 at baud without flow control, discarding whatever waited in its
    // buffers. Nothing when any of that fails (why: the reason, for messages).
    static std::unique_ptr<TSerialPort> Open(const std::string& path, int baud,
                                             std::string* why = nullptr);
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Drops bytes received and not yet read.
    void DiscardInput();
    // Writes every byte before the deadline; false on an error or when the time runs out.
    bool Write(std::string_view bytes, TDeadline deadline);

    enum class TReadStatus { Data, TimedOut, Failed };
    // Waits until bytes arrive or the deadline passes and appends what arrived to bytes.
    // Failed: the port reports an error or hang-up (a reader pulled out).
    TReadStatus Read(std::string& bytes, TDeadline deadline);

    const std::string& Path() const { return path_; }

    // Whether the line speed is one the port can be set to.
    static bool SupportedBaud(int baud);

private:
    TSerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};
