#pragma once
// TVorskPolice: the police device of the delivered server, the resident identity card
// reader driven through the reader library.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BasePoliceUnit.h"

class TLogFile;
class TVorskLibrary;

class TVorskPolice final : public TBasePolice {
public:
    // library: the bound reader library. log: the daily log that receives the read's
    // entries, or null to log nothing. configure: what Configure runs (the reader port
    // options window; kept outside so that the device needs no widgets), may be empty.
    // pathBase: where the library leaves the card's text record and photo (pathBase +
    // ".txt", ".bmp"); the program folder followed by "tt" unless a test says otherwise.
    // The library and the log must outlive the device.
    TVorskPolice(TVorskLibrary& library, TLogFile* log, std::function<void()> configure,
                 std::string pathBase = DefaultPathBase());

    // User interface thread: runs the configure action.
    void Configure() override;

    // Any thread. Opens the reader, verifies and reads the card, takes its six texts,
    // always closes the reader, and returns the guest or null. One read at a time: the
    // whole sequence runs under the device's lock, as the library has one reader state
    // per process. A failed command is logged with its result code; nothing is thrown for
    // a failed read. A read's five logged fields are written together, in one append.
    std::unique_ptr<TGuest> ReadGuest() override;

    // ProgramFolder() + "tt".
    static std::string DefaultPathBase();

private:
    std::unique_ptr<TGuest> OpenAndRead();
    void Log(const std::string& text);

    TVorskLibrary& library_;
    TLogFile* log_;
    std::function<void()> configure_;
    std::string pathBase_;
    std::mutex readMutex_;  // held for a whole ReadGuest
};

// The nation name without its closing "族" (code-page text): exactly one trailing "族" is
// removed when the text ends with that character; any other text is kept whole.
std::string NationalityOf(const std::string& folk);

// "0" when the sex text, trimmed of blanks and control characters at both ends, is "男";
// "1" otherwise.
std::string GenderIdOf(const std::string& sex);
