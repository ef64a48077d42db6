#pragma once
// TDoorlockDriver: the door lock device made from a driver plug-in (DoorlockDriver.h), on the
// driver plug-in helper (DriverPluginUnit.h).

#include <string>

#include "BaseDoorlockUnit.h"
#include "DoorlockDriver.h"
#include "DriverPluginUnit.h"

// A driver that cannot be used: missing, not a driver, of another interface version, or
// refusing to start. The message (code-page text, like every error text) names the file
// and the cause.
using TDoorlockDriverError = TDriverError;
// An error the driver reported from an operation; the message is the driver's text
// (code-page text, as the driver wrote it). The same type as TDoorlockDriverError.
using TDoorlockDeviceError = TDriverError;

class TDoorlockDriver final : public TBaseDoorlock {
public:
    // Loads the driver from its absolute path and opens it for programFolder (ending in
    // "/"). User interface thread, at start. Throws TDoorlockDriverError.
    TDoorlockDriver(const std::string& driverFile, const std::string& programFolder);
    // Releases the driver, then unloads it. No call may be running.
    ~TDoorlockDriver() override;
    TDoorlockDriver(const TDoorlockDriver&) = delete;
    TDoorlockDriver& operator=(const TDoorlockDriver&) = delete;

    // Each operation takes the one device mutex for the whole driver call, so the driver
    // never sees two calls at once. A driver error, or a status the header does not know,
    // throws TDoorlockDeviceError.
    void Configure() override;
    void OpenPort() override;
    void Beep() override;
    void ClosePort() override;
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartDate, TDateTime StartTime,
                   TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override;
    bool EraseCard() override;

private:
    // Messages of up to 1023 bytes from the driver.
    TDriverPlugin<VorskDoorlockDriver, 1024> plugin_;
};
