#pragma once
// Files as bytes: an owned file descriptor, a write of every byte, and the whole content of
// a small regular file. Never blocks on a FIFO or device and never reads without bound.

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Owns one file descriptor (-1: none) and closes it when it goes out of scope.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor();
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes now and tells whether the close succeeded (a write error may show only here).
    bool Close();

private:
    int fd_;
};

// Writes every byte, going on after an interrupted or partial write; false on an error.
bool WriteAll(int fd, std::string_view bytes);

// The bytes of a regular file of at most maxBytes bytes; nothing when the path names no
// such file or it cannot be read. With `info`, the file's status as it was before reading.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes,
                                         struct stat* info = nullptr);
