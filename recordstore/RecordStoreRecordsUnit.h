#pragma once
// What the door lock record store keeps: an issued card's record and a room's new start, as
// the issue steps hand them to TDoorlockRecordManager::RecordIssue.

#include <cstdint>
#include <string>

#include "DateTimeUnit.h"

// One row of T_IssueCardRecord, its values in the table's column order.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    int32_t CardType = 1;
    TDateTime LastCheckInTime = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    TDateTime OpratingTime = 0;
};

// A room's new start time that the store did not take: delivered as the later of the kept
// and this start.
struct TRoomStart {
    std::string RoomNo;
    TDateTime Start = 0;
};
