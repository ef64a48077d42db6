#pragma once
// TBaseMember: the member card reader and writer, the one device of the member card
// interface mode. Start-up owns the one device of the process (made from a driver plug-in)
// and puts it in the MemberDevice slot before the listener starts; the slot only refers to
// it, and an empty slot means no device.
//
// Callers: the member card handler on connection threads (WriteCard, ReadCard, several
// requests at once) and, on the user interface thread, the Options command (Configure) and
// the test window (OpenPort, ClosePort, Beep, WriteCard, ReadCard). A device does not have
// to hold its calls apart itself: the driver adapter serialises them, so a driver never
// sees two calls at once. Texts are code-page (GBK) text.
// Any operation may throw: during a request the exchange then ends without a response;
// from a window the message is shown in a message box.

#include <cstdint>
#include <string>

// The card channel: which kind of member card an operation is for. Any other number
// comes from the PMS and is handed to the device as it is.
constexpr int32_t HotelMemberCardChannel = -1;  // also the channel when a request names none
constexpr int32_t AllianceCardChannel = 11;

class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    // Lets the user set up the device. User interface thread only (the Options command,
    // after the password check).
    virtual void Configure() = 0;
    // The test window's "打开串口" and "关闭串口" buttons. No result is used.
    virtual void OpenPort() = 0;
    virtual void ClosePort() = 0;
    // Keeps its place among the operations; nothing calls it.
    virtual void Reserved() = 0;
    // The test window's "Beep" button. No result is used.
    virtual void Beep() = 0;

    // Writes the card number onto a member card. Value2 to Value4 come from the PMS
    // without being looked at (one of them may be the card's password: never log them).
    // Returns true when the card was written.
    virtual bool WriteCard(const std::string& CardNo, const std::string& Value2,
                           const std::string& Value3, const std::string& Value4,
                           int32_t Channel) = 0;

    // Reads a member card. The five outputs are empty when the call begins; an output the
    // device does not set stays empty. Returns true when a card was read; the handler uses
    // the outputs only then, the test window shows CardNo and Password whatever the result.
    virtual bool ReadCard(bool ReadOption, std::string& CardNo, std::string& Password,
                          std::string& ExpireDate, std::string& GuestName, std::string& Score,
                          int32_t Channel) = 0;
};
