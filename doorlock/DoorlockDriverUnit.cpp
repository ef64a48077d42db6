#include "DoorlockDriverUnit.h"

namespace {

static_assert(VORSK_DOORLOCK_OK == 0 && VORSK_DOORLOCK_FAILED == 1 && VORSK_DOORLOCK_ERROR == 2);

const TDriverKind Kind = {
    "The door lock driver",
    VORSK_DOORLOCK_DRIVER_OPEN,
    VORSK_DOORLOCK_ABI_VERSION,
    [](const char* entry) {
        return " is not a door lock driver: it lacks the function " + std::string(entry);
    },
    [](uint32_t, const std::string& message) { return " refused to start: " + message; },
    [](uint32_t tableVersion, uint32_t hostVersion) {
        return " is built for interface version " + std::to_string(tableVersion) +
               ", this program speaks version " + std::to_string(hostVersion) + ".";
    },
    true,  // the header: any other status is treated as VORSK_DOORLOCK_ERROR
};

bool HasEveryOperation(const VorskDoorlockDriver& driver) {
    return driver.Release && driver.Configure && driver.OpenPort && driver.Beep &&
           driver.ClosePort && driver.IssueCard && driver.ReadCard && driver.EraseCard;
}

}  // namespace

TDoorlockDriver::TDoorlockDriver(const std::string& driverFile, const std::string& programFolder)
    : plugin_(Kind, driverFile, programFolder, HasEveryOperation) {}

TDoorlockDriver::~TDoorlockDriver() = default;

void TDoorlockDriver::Configure() { plugin_.Run(plugin_.Driver().Configure); }

void TDoorlockDriver::OpenPort() { plugin_.Run(plugin_.Driver().OpenPort); }

void TDoorlockDriver::Beep() { plugin_.Run(plugin_.Driver().Beep); }

void TDoorlockDriver::ClosePort() { plugin_.Run(plugin_.Driver().ClosePort); }

bool TDoorlockDriver::IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                                const std::string& RoomFloorCode, const std::string& RoomNo,
                                const std::string& GuestName, TDateTime StartDate,
                                TDateTime StartTime, TDateTime EndDate, TDateTime EndTime,
                                bool IsCopy, int64_t& CardNo) {
    return plugin_.Run([&](void* context, char* error, size_t size) {
        return plugin_.Driver().IssueCard(context, RegisterId.c_str(), RoomBuildingCode.c_str(),
                                          RoomFloorCode.c_str(), RoomNo.c_str(), GuestName.c_str(),
                                          StartDate, StartTime, EndDate, EndTime, IsCopy ? 1 : 0,
                                          &CardNo, error, size);
    });
}

bool TDoorlockDriver::ReadCard(int64_t& CardNo) {
    return plugin_.Run([&](void* context, char* error, size_t size) {
        return plugin_.Driver().ReadCard(context, &CardNo, error, size);
    });
}

bool TDoorlockDriver::EraseCard() { return plugin_.Run(plugin_.Driver().EraseCard); }
