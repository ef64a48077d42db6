#pragma once
// The PC/SC member card driver's own log, MemberPcsc.log next to the program (mode 0600):
// one line per event with its time. Callers pass texts without card secrets (no values of
// a card, no keys); failures to write are dropped. Thread-safe.

#include <mutex>
#include <string>

class TPcscLog {
public:
    explicit TPcscLog(std::string path) : path_(std::move(path)) {}
    void WriteLine(const std::string& text);

private:
    std::mutex mutex_;
    std::string path_;
};
