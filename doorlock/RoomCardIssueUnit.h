#pragma once
// The issue steps of one room key card, shared by the door lock handler (a PMS request)
// and the test window (the "写卡" button): choose the card's start, write the card, keep
// the room's last check-in time and, when configured, an issue record.

#include <cstdint>
#include <string>
#include <string_view>

#include "DateTimeUnit.h"

class TBaseDoorlock;
class TDoorlockRecordManager;
class TRoomLocks;
class TSysOption;

struct TRoomCardRequest {
    std::string RegisterId;
    std::string RoomBuildingCode;
    std::string RoomFloorCode;
    std::string RoomNo;
    std::string GuestName;
    // The check-in and check-out times as the caller settled them (the handler has moved
    // them by DelayMinutes and DelayMinutes2; the test window passes them as typed). The
    // check-in time is the card's start when UseNativeDoorlockDb is off; the check-out time
    // is always its end.
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
};

struct TRoomCardResult {
    bool Issued = false;
    int64_t CardNo = 0;  // what the device left, whatever the result; 0 without a device
    // Why the card was not written without asking the device (code-page text for the log);
    // empty when the device was asked.
    std::string Refusal;
};

// The room key: building, floor and room codes joined with nothing between them.
std::string RoomKey(const TRoomCardRequest& request);

// Runs the issue steps while holding the room key in locks, so that two issues for one
// room do not interleave (a copy would otherwise start at a stale time or add the room
// twice); with UseNativeDoorlockDb on and a shared store, also against other desks
// (TDoorlockRecordManager::HoldRoom). With UseNativeDoorlockDb on, a new card starts now less
// DelayMinutes and, once written, that start becomes the room's last check-in time; a copy starts
// at the room's recorded time, or, when none is recorded, now less DelayMinutes, and the room is
// added with it. "Now" is taken to the millisecond, the precision the store keeps, so the copy of a
// card starts exactly when that card did. A copy whose room's time the store cannot read is not
// written at all (Refusal says why): a card with another start would shut out the guest's
// card. So is a copy whose room cannot be held against other desks (a shared store), unless
// this desk's spool keeps a start of the room. With SaveDoorlockRecord on, an issue record is added
// whatever the result; the room's new start and the record are stored in one transaction. On a
// shared store the steps' waits for it (the hold, the read, the writes) share one TStoreBudget:
// past it, what is left to write goes to the spool as for a server that is away. The wait for
// another issue of the room in this process is one of them there, and ends at the budget's
// limit: a copy that did not get the room key by then is refused; a new card goes on without
// it, its start kept in the spool as one written without the room's hold (it becomes the
// room's only when it is later than the kept one).
//
// device or records may be null (an empty slot: the issue fails without a device call; no
// store: its steps are left out). options is read, not kept. Throws what the device
// throws, after the store steps before the device call; the room key is released then.
TRoomCardResult IssueRoomCard(const TRoomCardRequest& request, TBaseDoorlock* device,
                              TDoorlockRecordManager* records, const TSysOption& options,
                              TRoomLocks& locks);

// Parses a date-time typed or sent in the process-wide formats. Throws std::runtime_error
// "'<text>' is not a valid date and time" (code-page text) when it cannot be read.
TDateTime ParseDateTime(std::string_view codePageText);
