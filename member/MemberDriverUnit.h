#pragma once
// TMemberDriver: the member card device made from a driver plug-in (MemberDriver.h), on the
// driver plug-in helper (DriverPluginUnit.h).

#include <string>

#include "BaseMemberUnit.h"
#include "DriverPluginUnit.h"
#include "MemberDriver.h"

// A driver that cannot be used, or an error a driver reported. The message is code-page
// text, like every error text, fit to show a person; a driver's own message is passed on
// as it wrote it.
using TMemberDriverError = TDriverError;

class TMemberDriver final : public TBaseMember {
public:
    // Loads the driver from its absolute path and opens it for programFolder (ending in
    // "/"). Throws TMemberDriverError for a file that cannot be loaded or lacks the entry
    // function, a driver that refuses this program's ABI version, gives a table of another
    // version, or leaves out an operation. User interface thread.
    TMemberDriver(const std::string& driverFile, const std::string& programFolder);
    // Releases the driver's table, then unloads the library. No call may be running.
    ~TMemberDriver() override;
    TMemberDriver(const TMemberDriver&) = delete;
    TMemberDriver& operator=(const TMemberDriver&) = delete;

    // Every operation takes one lock for the whole driver call, so calls from connection
    // threads and the user interface thread reach the driver one at a time. A driver error
    // throws TMemberDriverError with the driver's message, as does a status the header does
    // not know or an output without its NUL within its buffer. ReadCard's outputs have
    // VORSK_MEMBER_TEXT_SIZE bytes each; a write the card cannot hold returns false.
    void Configure() override;
    void OpenPort() override;
    void ClosePort() override;
    void Reserved() override;
    void Beep() override;
    bool WriteCard(const std::string& CardNo, const std::string& Value2, const std::string& Value3,
                   const std::string& Value4, int32_t Channel) override;
    bool ReadCard(bool ReadOption, std::string& CardNo, std::string& Password,
                  std::string& ExpireDate, std::string& GuestName, std::string& Score,
                  int32_t Channel) override;

private:
    TDriverPlugin<VorskMemberDriver, VORSK_MEMBER_ERROR_SIZE> plugin_;
};
