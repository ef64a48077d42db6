/*
 * Loads a driver library, takes the table of functions it hands out and forwards the device
 * operations through that table. The constructor goes strictly in order: load, find the open
 * function, open, compare the interface version, check the table entries, so later code can call
 * the entries without testing them. Each operation wraps its table call in a lambda for Run, which
 * supplies the error buffer, holds the mutex and turns the status into a result or an exception.
 */
#include "DoorlockDriverUnit.h"

#include <array>

#include "DoorlockDriver.h"
#include "SharedLibraryUnit.h"

namespace {

constexpr std::size_t ErrorSize = 1024;

std::string ErrorText(const std::array<char, ErrorSize>& error) {
    // Reads up to the first NUL, so callers must terminate the buffer before passing it.
    const std::string text(error.data());
    return text.empty() ? std::string("The door lock driver reported an error without a message.")
                        : text;
}

}  // namespace

TDoorlockDriver::TDoorlockDriver(const std::string& driverFile, const std::string& programFolder) {
    try {
        library_ = std::make_unique<TSharedLibrary>("The door lock driver", driverFile);
    } catch (const TSharedLibraryError& error) {
        throw TDoorlockDriverError(error.what());
    }
    auto open = reinterpret_cast<VorskDoorlockDriverOpenFunction>(
        library_->Find(VORSK_DOORLOCK_DRIVER_OPEN));
    if (!open)
        throw TDoorlockDriverError("The door lock driver " + driverFile +
                                   " is not a door lock driver: it lacks the function " +
                                   VORSK_DOORLOCK_DRIVER_OPEN);
    std::array<char, ErrorSize> error{};
    driver_ = open(VORSK_DOORLOCK_ABI_VERSION, programFolder.c_str(), error.data(), error.size());
    // The driver writes this buffer itself. Overwriting the last byte bounds the text at 1023
    // characters even when all 1024 were filled.
    error.back() = '\0';
    if (!driver_)
        throw TDoorlockDriverError("The door lock driver " + driverFile +
                                   " refused to start: " + ErrorText(error));
    if (driver_->abiVersion != VORSK_DOORLOCK_ABI_VERSION) {
        // Copied first because the table belongs to the driver and may not be readable after
        // Release.
        const uint32_t version = driver_->abiVersion;
        // The destructor does not run for an object whose constructor throws, so the opened driver
        // has to be released here. The library_ member is destroyed during unwinding, after this
        // call.
        if (driver_->Release) driver_->Release(driver_->context);
        driver_ = nullptr;
        throw TDoorlockDriverError("The door lock driver " + driverFile +
                                   " is built for interface version " + std::to_string(version) +
                                   ", this program speaks version " +
                                   std::to_string(VORSK_DOORLOCK_ABI_VERSION) + ".");
    }
    if (!driver_->Release || !driver_->Configure || !driver_->OpenPort || !driver_->Beep ||
        !driver_->ClosePort || !driver_->IssueCard || !driver_->ReadCard || !driver_->EraseCard) {
        if (driver_->Release) driver_->Release(driver_->context);
        driver_ = nullptr;
        throw TDoorlockDriverError("The door lock driver " + driverFile +
                                   " lacks an operation in its table.");
    }
}

TDoorlockDriver::~TDoorlockDriver() {
    // The members are destroyed after this body, so the library is still loaded while its Release
    // code runs.
    if (driver_) driver_->Release(driver_->context);
}

template <class Call>
bool TDoorlockDriver::Run(Call call) {
    std::array<char, ErrorSize> error{};
    int32_t status;
    {
        // The lock covers the driver call alone; the error text is built from a local buffer after
        // it is released.
        std::lock_guard lock(mutex_);
        status = call(error.data(), error.size());
    }
    error.back() = '\0';
    if (status == VORSK_DOORLOCK_OK) return true;
    // A plain failure becomes false without reading the error text. Any status other than these
    // two throws.
    if (status == VORSK_DOORLOCK_FAILED) return false;
    throw TDoorlockDeviceError(ErrorText(error));
}

void TDoorlockDriver::Configure() {
    // Run's result is dropped here and in the other void operations, so a plain failure returns
    // like success.
    Run([this](char* error, size_t size) {
        return driver_->Configure(driver_->context, error, size);
    });
}

void TDoorlockDriver::OpenPort() {
    Run([this](char* error, size_t size) {
        return driver_->OpenPort(driver_->context, error, size);
    });
}

void TDoorlockDriver::Beep() {
    Run([this](char* error, size_t size) { return driver_->Beep(driver_->context, error, size); });
}

void TDoorlockDriver::ClosePort() {
    Run([this](char* error, size_t size) {
        return driver_->ClosePort(driver_->context, error, size);
    });
}

bool TDoorlockDriver::IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                                const std::string& RoomFloorCode, const std::string& RoomNo,
                                const std::string& GuestName, TDateTime StartDate,
                                TDateTime StartTime, TDateTime EndDate, TDateTime EndTime,
                                bool IsCopy, int64_t& CardNo) {
    return Run([&](char* error, size_t size) {
        // The text pointers stay valid because Run makes the call before returning. The driver
        // writes the card number straight into the caller's variable.
        return driver_->IssueCard(driver_->context, RegisterId.c_str(), RoomBuildingCode.c_str(),
                                  RoomFloorCode.c_str(), RoomNo.c_str(), GuestName.c_str(),
                                  StartDate, StartTime, EndDate, EndTime, IsCopy ? 1 : 0, &CardNo,
                                  error, size);
    });
}

bool TDoorlockDriver::ReadCard(int64_t& CardNo) {
    return Run([&](char* error, size_t size) {
        return driver_->ReadCard(driver_->context, &CardNo, error, size);
    });
}

bool TDoorlockDriver::EraseCard() {
    return Run([this](char* error, size_t size) {
        return driver_->EraseCard(driver_->context, error, size);
    });
}
