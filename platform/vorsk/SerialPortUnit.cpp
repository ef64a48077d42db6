/*
 * Opens a serial device as a raw byte channel and moves bytes with non-blocking calls and poll.
 * Open hands the descriptor to a TSerialPort at once, so every later failure closes it through the
 * destructor. Write and Read take an absolute deadline and work out the time left before each
 * wait, so interruptions and partial transfers do not stretch the total.
 */
#include "SerialPortUnit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

struct TBaud {
    int Rate;
    speed_t Speed;
};

// termios takes coded constants, not plain numbers. Open and SupportedBaud search this one table,
// so they agree on what is accepted.
constexpr TBaud Bauds[] = {{9600, B9600},     {19200, B19200},   {38400, B38400},
                           {57600, B57600},   {115200, B115200}, {230400, B230400},
                           {460800, B460800}, {921600, B921600}};

const TBaud* FindBaud(int rate) {
    for (const TBaud& baud : Bauds)
        if (baud.Rate == rate) return &baud;
    return nullptr;
}

// Never negative, because poll would take that as waiting forever. Fractions are cut: 0.9 ms left
// gives 0, which Write treats as expired.
int RemainingMs(TDeadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(left.count());
}

void SetReason(std::string* why, const std::string& reason) {
    if (why != nullptr) *why = reason;
}

}  // namespace

bool TSerialPort::SupportedBaud(int baud) { return FindBaud(baud) != nullptr; }

std::unique_ptr<TSerialPort> TSerialPort::Open(const std::string& path, int baud,
                                               std::string* why) {
    const TBaud* speed = FindBaud(baud);
    if (speed == nullptr) {
        SetReason(why, "unsupported speed " + std::to_string(baud));
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier signal and later transfers from
    // blocking. O_NOCTTY keeps the device from becoming the process's controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetReason(why, std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<TSerialPort> port(new TSerialPort(fd, path));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(fd)) {
        SetReason(why, "not a serial port");
        return nullptr;
    }
    // Taken before the line is touched, so a port held by another program that locks it keeps its
    // speed and buffered bytes. Closing the descriptor releases the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetReason(why, errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno));
        return nullptr;
    }
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        SetReason(why, std::strerror(errno));
        return nullptr;
    }
    ::cfmakeraw(&line);
    // CSIZE is a field of several bits, so it is cleared before CS8 is set. CLOCAL then makes the
    // line ignore modem control signals.
    line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with what is there; the waiting is left to poll.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::cfsetispeed(&line, speed->Speed) != 0 || ::cfsetospeed(&line, speed->Speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &line) != 0) {
        SetReason(why, std::strerror(errno));
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);
    return port;
}

TSerialPort::~TSerialPort() { ::close(fd_); }

void TSerialPort::DiscardInput() { ::tcflush(fd_, TCIFLUSH); }

bool TSerialPort::Write(std::string_view bytes, TDeadline deadline) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            // If 4 of 10 bytes were taken, the next round offers the remaining 6.
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return false;
        pollfd wait{fd_, POLLOUT, 0};
        int ms = RemainingMs(deadline);
        if (ms == 0) return false;
        if (::poll(&wait, 1, ms) < 0 && errno != EINTR) return false;
        // revents starts at 0, so an interrupted or timed-out poll shows no error here and the
        // loop tries the write again.
        if (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
}

TSerialPort::TReadStatus TSerialPort::Read(std::string& bytes, TDeadline deadline) {
    for (;;) {
        pollfd wait{fd_, POLLIN, 0};
        // With the deadline already past this polls once without waiting, so bytes that have
        // already arrived are still returned.
        int ready = ::poll(&wait, 1, RemainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return TReadStatus::Failed;
        }
        if (ready == 0) return TReadStatus::TimedOut;
        // Tested before the error flags, so data that arrives together with a hang-up is still
        // delivered.
        if (wait.revents & POLLIN) {
            char buffer[512];
            ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                // One call gives at most 512 bytes, which may be part of a message; the caller
                // repeats it until it has enough.
                bytes.append(buffer, static_cast<std::size_t>(got));
                return TReadStatus::Data;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return TReadStatus::Failed;  // end of file or an error: the port is gone
        }
        return TReadStatus::Failed;  // POLLERR, POLLHUP, POLLNVAL without data
    }
}
