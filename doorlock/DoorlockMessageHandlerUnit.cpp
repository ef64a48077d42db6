/*
 * Turns a request document into a device operation and sends back an XML answer. HandleMessage
 * logs the text, parses it, picks an operation by the root's type and sends the response only
 * after that operation has returned. Issuing a card first collects and checks its values, then
 * leaves the device and record steps to IssueRoomCard. Exceptions pass through to the caller,
 * which is why a failed parse or a device error leaves no response behind.
 */
#include "DoorlockMessageHandlerUnit.h"

#include <cctype>
#include <memory>

#include "BaseDoorlockUnit.h"
#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "RequestDocumentUnit.h"
#include "RoomCardIssueUnit.h"
#include "SysOptionUnit.h"
#include "WireUnit.h"
#include "XmlTextUnit.h"

namespace {

// Cuts bytes 0 to 32 from both ends. The unsigned cast keeps code-page bytes from 128 up from
// counting as negative and being cut. The result is a view into the caller's text.
std::string_view TrimControls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) < 33) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.remove_suffix(1);
    return text;
}

// Only text is lowered, so word must be given in lower case.
bool EqualsIgnoringCase(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// A decimal number: an optional sign, digits, optionally a point and more digits. Sets
// nonZero when any digit is not 0.
bool ReadDecimal(std::string_view text, bool& nonZero) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t digits = 0;
    bool point = false;
    // Meaningful only when the function returns true: "1x" sets it and is then rejected.
    nonZero = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            ++digits;
            nonZero = nonZero || c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Demands at least one digit, so an empty text, "-" and "." are not numbers, while ".5" and
    // "5." are. "-0.50" gives three digits and nonZero true.
    return digits > 0;
}

}  // namespace

std::string DoorResponseToXml(const TResponse& response) {
    return "<DoorResponse><RequestID>" + EscapeXmlText(response.RequestID) + "</RequestID>" +
           "<ResultCode>" + EscapeXmlText(response.ResultCode) + "</ResultCode>" +
           "<ResultMessage>" + EscapeXmlText(response.ResultMessage) + "</ResultMessage>" +
           "<CardNo>" + std::to_string(response.CardNo) + "</CardNo>" + "</DoorResponse>";
}

bool CopyFlagValue(std::string_view text) {
    text = TrimControls(text);
    bool nonZero = false;
    // A number decides by itself: "0.0" is false and "2" is true. Only text that is no number is
    // compared with the word, so "TRUE" is true and "yes" is false.
    if (ReadDecimal(text, nonZero)) return nonZero;
    return EqualsIgnoringCase(text, "true");
}

TDoorlockMessageHandler::TDoorlockMessageHandler(TBaseDoorlock* device,
                                                 TDoorlockRecordManager* records,
                                                 const TSysOption& options, TLogFile* log,
                                                 TRoomLocks& locks)
    : device_(device), records_(records), options_(options), log_(log), locks_(locks) {}

void TDoorlockMessageHandler::Log(const std::string& codePageText) {
    if (log_) log_->WriteLine(codePageText);
}

void TDoorlockMessageHandler::HandleMessage(TConnection& connection,
                                            const std::u16string& request) {
    // Logged before parsing, so a request that cannot be read still leaves its text in the log.
    Log(Cp("收到消息: ") + "\r\n" + ToCodePage(request));
    const std::unique_ptr<TXmlDocument> document = ReadRequestDocument(request);
    TResponse response;
    // The node belongs to document, which must stay alive until the operation is done.
    const TXmlNode* root = RootElement(*document);
    const std::string type(TrimControls(AttributeText(root, "type")));
    Log(Cp("执行操作->"));

    bool answered = true;
    if (type == "IssueCard")
        IssueCard(root, response);
    else if (type == "ReadCard")
        ReadCard(response);
    else if (type == "EraseCard")
        EraseCard(response);
    else
        answered = false;
    // An unknown type skips only the sending; the closing log line below is still written.
    if (answered) SendResponse(connection, response);
    Log(Cp("完成一次操作"));
}

void TDoorlockMessageHandler::SendResponse(TConnection& connection, const TResponse& response) {
    WriteResponse(connection, DoorResponseToXml(response));
}

void TDoorlockMessageHandler::IssueCard(const TXmlNode* root, TResponse& response) {
    static const char* const ValueNames[11] = {
        "",          "RegisterId",    "RoomBuildingCode", "RoomFloorCode",  "RoomNo",
        "GuestName", "check-in date", "check-in time",    "check-out date", "check-out time",
        "copy flag"};
    // Index 0 stays unused so that an index equals the child's position under the root.
    std::string values[11];
    for (int position = 1; position <= 10; ++position)
        values[position] = ValueText(ChildAt(root, position));
    // All ten values are checked before any is used, and the error is logged here and then passed
    // on, so no card is issued from a partly valid request.
    try {
        for (int position = 1; position <= 10; ++position)
            RejectNulValue(values[position], position, ValueNames[position]);
    } catch (const TNulValueError& error) {
        Log(error.what());
        throw;
    }

    TRoomCardRequest request;
    request.RegisterId = values[1];
    request.RoomBuildingCode = values[2];
    request.RoomFloorCode = values[3];
    request.RoomNo = values[4];
    request.GuestName = values[5];
    // Date and time are separate values, joined by a blank for parsing. The stay is widened at
    // both ends: with both delays at 30, a check-in at 14:00 becomes 13:30 and a check-out at
    // 12:00 becomes 12:30. The delay is converted to 64 bits before it is negated.
    request.CheckInTime = IncMinute(ParseDateTime(values[6] + " " + values[7]),
                                    -static_cast<int64_t>(options_.DelayMinutes));
    request.CheckOutTime = IncMinute(ParseDateTime(values[8] + " " + values[9]),
                                     static_cast<int64_t>(options_.DelayMinutes2));
    request.IsCopy = CopyFlagValue(values[10]);

    const TRoomCardResult result = IssueRoomCard(request, device_, records_, options_, locks_);
    // The reason for a refusal goes to the log only; the response carries just the general failure
    // message.
    if (!result.Refusal.empty()) Log(result.Refusal);
    // Copied whether or not the card was issued.
    response.CardNo = result.CardNo;
    if (result.Issued) {
        response.ResultCode = "200";
        response.ResultMessage = Cp("发卡成功");
        Log(Cp("房间(") + values[4] + Cp(")发卡成功"));
    } else {
        response.ResultCode = "500";
        response.ResultMessage = Cp("发卡失败");
        Log(Cp("房间(") + values[4] + Cp(")发卡失败"));
    }
}

void TDoorlockMessageHandler::ReadCard(TResponse& response) {
    int64_t cardNo = 0;
    // A missing device and a read that returns false give the same answer. The number is copied
    // only on success, so a failed read reports card number 0.
    if (device_ && device_->ReadCard(cardNo)) {
        response.ResultCode = "200";
        response.ResultMessage = Cp("读卡成功");
        response.CardNo = cardNo;
        Log(Cp("读卡成功，卡号为：") + std::to_string(cardNo));
    } else {
        response.ResultCode = "500";
        response.ResultMessage = Cp("读卡失败");
        Log(Cp("读卡失败"));
    }
}

void TDoorlockMessageHandler::EraseCard(TResponse& response) {
    // No card number is set here, so the response carries 0 in both cases. An exception from the
    // device skips both branches and the response.
    if (device_ && device_->EraseCard()) {
        response.ResultCode = "200";
        response.ResultMessage = Cp("注销卡成功 ");
        Log(Cp("注销卡成功"));
    } else {
        response.ResultCode = "500";
        response.ResultMessage = Cp("注销卡失败 ");
        Log(Cp("注销卡失败"));
    }
}
