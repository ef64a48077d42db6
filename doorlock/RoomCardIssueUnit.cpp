#include "RoomCardIssueUnit.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "BaseDoorlockUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreBudgetUnit.h"
#include "RoomLocksUnit.h"
#include "SharedRoomHoldUnit.h"
#include "SysOptionUnit.h"

namespace {

// Decoding to calendar fields and encoding again drops what is finer than a millisecond.
TDateTime ToMillisecond(TDateTime value) { return EncodeDateTime(DecodeDateTime(value)); }

TDateTime NowLessDelay(const TSysOption& options) {
    return ToMillisecond(IncMinute(Clock().Now(), -static_cast<int64_t>(options.DelayMinutes)));
}

}  // namespace

std::string RoomKey(const TRoomCardRequest& request) {
    return request.RoomBuildingCode + request.RoomFloorCode + request.RoomNo;
}

TRoomCardResult IssueRoomCard(const TRoomCardRequest& request, TBaseDoorlock* device,
                              TDoorlockRecordManager* records, const TSysOption& options,
                              TRoomLocks& locks) {
    const std::string roomKey = RoomKey(request);
    // Every wait of this request on a shared store together, the device's time not counted.
    // The wait for another issue of the room in this process counts (it waits for that one's
    // store steps too), and like every other wait it ends at the budget's limit. While the
    // store answers as it should, it leaves this request's own steps at least OwnStoreStepsMs
    // (never past RequestStoreLimitMs in all), so that simultaneous copies of one room are
    // not refused for the others' time; behind a store that hangs it leaves what it leaves.
    TStoreBudget budget;
    const bool shared = records && records->Kind() == TRecordStoreKind::PostgreSQL;
    std::optional<TRoomLock> roomLock;
    {
        const TStoreBudget::TWait wait(budget);
        if (shared)
            roomLock.emplace(locks, roomKey, budget.Limit());
        else
            roomLock.emplace(locks, roomKey);
    }
    if (records && roomLock->Held() && records->Answering())
        budget.KeepAtLeast(std::chrono::milliseconds(OwnStoreStepsMs));
    // Desks sharing one store read and write the room's time: hold the room against them too.
    // Shared with the writes below: one that runs after this request was answered keeps the
    // room held until it has.
    const std::shared_ptr<TSharedRoomHold> sharedHold =
        records && options.UseNativeDoorlockDb ? records->HoldRoom(roomKey, &budget) : nullptr;

    TRoomCardResult result;
    TDateTime start = request.CheckInTime;
    if (options.UseNativeDoorlockDb) {
        if (request.IsCopy && !roomLock->Held()) {
            // The issue of the room that holds it here may be a new card whose start is not
            // stored yet: no start the copy could take is sure to be the room's.
            start = 0;
            result.Refusal = "The copy card for room " + roomKey +
                             " is refused: another issue of the room at this desk took all the "
                             "time the request may wait";
        } else if (request.IsCopy) {
            // Without the hold another desk may be writing a newer start for the room just
            // now: only a start this desk keeps itself may be used, as when the store cannot
            // be read.
            const TRoomTimeLookup kept =
                !records ? TRoomTimeLookup{}
                : sharedHold && !sharedHold->Held()
                    ? records->LookUpPendingStart(
                          roomKey,
                          "the room is not held against other desks: " + sharedHold->Error(),
                          &budget)
                    : records->LookUpLastCheckInTime(roomKey, &budget);
            if (kept.State == TRoomTimeLookup::TState::Unreadable) {
                start = 0;
                result.Refusal = "The copy card for room " + roomKey +
                                 " is refused: the record store cannot give the room's start (" +
                                 kept.Error + ")";
            } else if (kept.State == TRoomTimeLookup::TState::Known) {
                start = kept.Time;
            } else {
                start = NowLessDelay(options);
                if (records) records->AddRoom(roomKey, start, &budget, sharedHold);
            }
        } else {
            start = NowLessDelay(options);
        }
    }

    if (device && result.Refusal.empty())
        result.Issued =
            device->IssueCard(request.RegisterId, request.RoomBuildingCode, request.RoomFloorCode,
                              request.RoomNo, request.GuestName, start, start, request.CheckOutTime,
                              request.CheckOutTime, request.IsCopy, result.CardNo);

    if (!records) return result;
    std::optional<TRoomStart> newStart;
    if (result.Issued && options.UseNativeDoorlockDb && !request.IsCopy)
        newStart = TRoomStart{roomKey, start};
    std::optional<TIssueCardRecord> record;
    if (options.SaveDoorlockRecord)
        record = TIssueCardRecord{request.RegisterId,
                                  std::to_string(result.CardNo),
                                  roomKey,
                                  1,
                                  start,
                                  request.CheckInTime,
                                  request.CheckOutTime,
                                  request.IsCopy,
                                  request.GuestName,
                                  Clock().Now()};
    records->RecordIssue(newStart, record, &budget, sharedHold);
    return result;
}

TDateTime ParseDateTime(std::string_view codePageText) {
    if (std::optional<TDateTime> value = StrToDateTime(codePageText)) return *value;
    throw std::runtime_error("'" + std::string(codePageText) + "' is not a valid date and time");
}
