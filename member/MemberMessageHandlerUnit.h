#pragma once
// TMemberMessageHandler: answers one PMS request of the member card interface:
// "WriteMemberCard" writes a member card, "ReadMemberCard" reads one; the answer is a
// DoorResponse document carrying the card's fields.

#include <string>

#include "InterfacePlugUnit.h"

class TBaseMember;
class TLogFile;
class TXmlNode;

namespace member {

// The member card handler's response record (the door lock handler has its own).
// Code-page texts; all empty when created.
struct TResponse {
    std::string RequestID;   // nothing fills it
    std::string ResultCode;  // "200" success, "500" failure
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

}  // namespace member

// The response document: "<DoorResponse>" and the eight fields in the order RequestID,
// ResultCode, ResultMessage, CardNo, ExpireDate, GuestName, Score, Password, each as an
// element of its own name, always present, its value escaped with EscapeXmlText; nothing
// between them. Code-page text.
std::string MemberResponseToXml(const member::TResponse& response);

class TMemberMessageHandler final : public TMessageHandler {
public:
    // device: the member card device, or null for an empty slot (every write and read then
    // fails). log: the daily log, or null to log nothing. Both must outlive the handler.
    TMemberMessageHandler(TBaseMember* device, TLogFile* log);

    // Connection thread. Logs the request ("收到消息: ", CR LF, the request: the values at
    // positions 2 to 4 masked in every request but a "ReadMemberCard" with an integer at
    // position 1, an unreadable request masked as MaskUnreadableRequest says), reads it as a
    // request document and runs the write or read steps for the type (trimmed; case significant),
    // each answering once through SendResponse and logging its outcome. Any other type gets no
    // response. Throws, with nothing written, for an unreadable request, a missing required value
    // (a write with fewer than five children, a read without an integer at position 1) and any
    // error of the device, the daily log then holding the received entry only; and for a write
    // value at positions 1 to 4 that holds a NUL character, before the device is called,
    // with TNulValueError's entry in the log.
    void HandleMessage(TConnection& connection, const std::u16string& request) override;

    // Writes MemberResponseToXml of the response with WriteResponse (which drops write
    // errors). The response is not logged.
    void SendResponse(TConnection& connection, const member::TResponse& response);

private:
    void WriteMemberCard(TConnection& connection, const TXmlNode* root);
    void ReadMemberCard(TConnection& connection, const TXmlNode* root);
    void Log(const std::string& text) const;

    TBaseMember* device_;
    TLogFile* log_;
};
