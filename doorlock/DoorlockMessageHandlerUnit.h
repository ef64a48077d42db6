#pragma once
// TDoorlockMessageHandler: answers one PMS request of the door lock interface ("IssueCard",
// "ReadCard" or "EraseCard") with a DoorResponse document.

#include <cstdint>
#include <string>
#include <string_view>

#include "InterfacePlugUnit.h"

class TBaseDoorlock;
class TDoorlockRecordManager;
class TLogFile;
class TRoomLocks;
class TSysOption;
class TXmlNode;

// The answer to one request.
class TResponse {
public:
    std::string RequestID;   // always stays empty
    std::string ResultCode;  // "200" or "500"
    std::string ResultMessage;
    int64_t CardNo = 0;
};

// "<DoorResponse><RequestID>…</RequestID><ResultCode>…</ResultCode><ResultMessage>…
// </ResultMessage><CardNo>…</CardNo></DoorResponse>": code-page text, each value escaped
// with EscapeXmlText, the card number in decimal; nothing else. Thread-safe.
std::string DoorResponseToXml(const TResponse& response);

class TDoorlockMessageHandler final : public TMessageHandler {
public:
    // device: the DoorlockDevice slot's device, or null (every operation fails). records:
    // the record store, or null (its steps are left out). options: the settings, read at
    // the request. log: the daily log, or null. locks: holds the issue steps of one room key
    // apart. All must outlive the handler.
    TDoorlockMessageHandler(TBaseDoorlock* device, TDoorlockRecordManager* records,
                            const TSysOption& options, TLogFile* log, TRoomLocks& locks);

    // Connection thread. Logs the request, reads it as a request document and acts on the
    // root element's type attribute (blanks and control characters at its ends removed,
    // letter case significant); any other type gets no response. Throws (nothing has been
    // written then) for a request that is not a document, an "IssueCard" with fewer than
    // eleven children or a check-in or check-out that is not a date-time (before the device
    // and the store are used), a value of an "IssueCard" that holds a NUL character (logged
    // as TNulValueError says, before the device and the store are used), and for what the
    // device throws.
    void HandleMessage(TConnection& connection, const std::u16string& request) override;

    // Writes DoorResponseToXml(response) with WriteResponse (which drops write errors).
    void SendResponse(TConnection& connection, const TResponse& response);

private:
    void Log(const std::string& codePageText);
    void IssueCard(const TXmlNode* root, TResponse& response);
    void ReadCard(TResponse& response);
    void EraseCard(TResponse& response);

    TBaseDoorlock* device_;
    TDoorlockRecordManager* records_;
    const TSysOption& options_;
    TLogFile* log_;
    TRoomLocks& locks_;
};

// The copy flag of a request, blanks and control characters at its ends aside: a decimal
// number (sign, digits, a fraction) is true when it is not zero; "True" and "False" in any
// letter case are true and false; any other text is false.
bool CopyFlagValue(std::string_view text);
