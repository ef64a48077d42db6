#pragma once
// TBaseDoorlock: the door lock card encoder, the one device of the door lock interface mode.
// Start-up owns the one device of the process (made from a driver plug-in) and puts it in
// the DoorlockDevice slot before the listener starts; the slot only refers to it.
//
// Callers: the door lock handler on connection threads (IssueCard, ReadCard, EraseCard,
// several requests at once) and, on the user interface thread, the Options command
// (Configure) and the test window (every operation). A device does not have to hold its
// calls apart itself: the driver adapter serialises them, so a driver never sees two calls
// at once. Texts are code-page (GBK) text; date-times are day counts (TDateTime).
// Any operation may throw: during a request the exchange then ends without a response;
// from a window the message is shown in a message box.

#include <cstdint>
#include <string>

#include "DateTimeUnit.h"

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    // Lets the user set up the device, as a rule in a modal window. User interface thread
    // only. Its result is not used.
    virtual void Configure() = 0;
    // The test window's "打开串口", "Beep" and "关闭串口" buttons. No result is used.
    virtual void OpenPort() = 0;
    virtual void Beep() = 0;
    virtual void ClosePort() = 0;

    // Writes a guest key card. Every caller passes one full date-time as StartDate and
    // StartTime and one as EndDate and EndTime, and sets CardNo to 0 before the call.
    // Returns true when the card was issued; CardNo holds the number of the card written,
    // which the caller uses whatever the result.
    virtual bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                           const std::string& RoomFloorCode, const std::string& RoomNo,
                           const std::string& GuestName, TDateTime StartDate, TDateTime StartTime,
                           TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo) = 0;

    // Reads the number of the card on the encoder into CardNo (set to 0 by the caller).
    // Returns true when a number was read.
    virtual bool ReadCard(int64_t& CardNo) = 0;

    // Erases the card on the encoder. Returns true when it was erased.
    virtual bool EraseCard() = 0;
};
