#pragma once
// TReader: the one reader of the process behind UCommand1 and the text functions: the
// simulated reader while its file VorskSim.ini exists, otherwise a reader module on a serial
// port (TModuleReader). Its behaviour per command is stated in Vorsk.h.
//
// Thread safety: every member function takes the reader's lock for its whole run (a read
// holds it through the read delay), so any thread may call any of them.
// Lifetime: trivially destructible and constant-initialised, so it may live in a global
// that is usable before and after every other object of the process, also from threads
// that outlive the program's own objects at exit. The settings it keeps between commands
// live on the heap until ReleaseSettings; a command after that reads them afresh.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "CardRecordUnit.h"

class TModuleReader;

class TReader {
public:
    constexpr TReader() = default;
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    // One command; arg4 is the fourth argument of UCommand1 and must not be null.
    int32_t Command(uint8_t command, const void* arg4);

    // Copies the text into buffer (VORSK_TEXT_BUFFER_SIZE bytes), NUL-terminated.
    void CopyText(TCardText which, char* buffer) const;

    // Frees the settings kept between commands and closes a module's port (when the library
    // is unloaded).
    void ReleaseSettings();

    // Looks for the reader as the open command does, closes it again and describes it in
    // UTF-8: the simulated reader, the port of the module, or the ports asked.
    std::string Describe();

private:
    int32_t Open();
    int32_t Verify();
    int32_t Read(const void* arg4);
    void Close();
    // The simulator's settings for this command; valid while lock_ is held.
    const TVorskSim& Settings();
    // The reader module, created by its first use.
    TModuleReader& Module();
    void KeepTexts(const TCard& card);

    mutable std::mutex lock_;
    // Guarded by lock_.
    bool portOpen_ = false;
    TVorskSimFile* settings_ = nullptr;  // owned; created by the first command
    TModuleReader* module_ = nullptr;    // owned; created when first needed
    char texts_[CardTextCount][VORSK_TEXT_BUFFER_SIZE] = {};
};
