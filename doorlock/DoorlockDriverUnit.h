#pragma once
// TDoorlockDriver: the door lock device made from a driver plug-in (DoorlockDriver.h).

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "BaseDoorlockUnit.h"

class TSharedLibrary;
struct VorskDoorlockDriver;

// A driver that cannot be used: missing, not a driver, of another interface version, or
// refusing to start. The message (code-page text, like every error text) names the file
// and the cause.
class TDoorlockDriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error the driver reported from an operation; the message is the driver's text
// (code-page text, as the driver wrote it).
class TDoorlockDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // never sees two calls at once. A driver error throws TDoorlockDeviceError.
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
    template <class Call>
    bool Run(Call call);

    std::unique_ptr<TSharedLibrary> library_;
    const VorskDoorlockDriver* driver_ = nullptr;
    std::mutex mutex_;  // held for every call into the driver
};
