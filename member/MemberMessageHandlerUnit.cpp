/*
 * Answers a request with at most one device call and one DoorResponse document. HandleMessage
 * converts the UTF-16 text to the code page, parses it, logs it and picks the write or read steps
 * by the root's type attribute. Those steps fetch values by child position, not by element name,
 * call the device and pass a fresh TResponse to SendResponse. A null device takes the same path as
 * a device call that returns false, so the caller still gets a "500" answer.
 */
#include "MemberMessageHandlerUnit.h"

#include <memory>

#include "BaseMemberUnit.h"
#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "MemberRequestMaskUnit.h"
#include "RequestDocumentUnit.h"
#include "RequestTextUnit.h"
#include "WireUnit.h"
#include "XmlTextUnit.h"

using member::TResponse;

namespace {

const char* const WriteMemberCardType = "WriteMemberCard";
const char* const ReadMemberCardType = "ReadMemberCard";

// Only the value is escaped; name goes into both tags as it is, so it must already be a valid XML
// name.
void AppendElement(std::string& xml, const char* name, const std::string& value) {
    xml += '<';
    xml += name;
    xml += '>';
    xml += EscapeXmlText(value);
    xml += "</";
    xml += name;
    xml += '>';
}

// The channel at a position the request may leave out: -1 when absent or not an integer.
int32_t ChannelAt(const TXmlNode* root, int32_t position) {
    const TXmlNode* child = ChildAt(root, position);
    return child ? ValueIntegerOr(child, HotelMemberCardChannel) : HotelMemberCardChannel;
}

// A "ReadMemberCard" with its option, an integer, at position 1: its position 2 is the
// channel, and nothing in it is a card's secret.
bool IsWellFormedRead(const std::string& type, const TXmlNode* root) {
    if (type != ReadMemberCardType) return false;
    try {
        // Called only for its exception. ReadMemberCard parses the same child the same way, so a
        // read request logged unmasked has an option that will parse there too.
        ValueInteger(ChildAt(root, 1));
        return true;
    } catch (const TRequestDocumentError&) {
        return false;
    }
}

// Keeps the digits and ASCII letters only: a dash, a blank or any byte of a Chinese
// character goes.
std::string CardNumberCharacters(const std::string& cardNo) {
    std::string kept;
    // Explicit ranges keep the result independent of the locale: "12-34 A5" becomes "1234A5".
    for (char c : cardNo)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) kept += c;
    return kept;
}

}  // namespace

std::string MemberResponseToXml(const TResponse& response) {
    std::string xml = "<DoorResponse>";
    AppendElement(xml, "RequestID", response.RequestID);
    AppendElement(xml, "ResultCode", response.ResultCode);
    AppendElement(xml, "ResultMessage", response.ResultMessage);
    AppendElement(xml, "CardNo", response.CardNo);
    AppendElement(xml, "ExpireDate", response.ExpireDate);
    AppendElement(xml, "GuestName", response.GuestName);
    AppendElement(xml, "Score", response.Score);
    AppendElement(xml, "Password", response.Password);
    xml += "</DoorResponse>";
    return xml;
}

TMemberMessageHandler::TMemberMessageHandler(TBaseMember* device, TLogFile* log)
    : device_(device), log_(log) {}

void TMemberMessageHandler::Log(const std::string& text) const {
    if (log_) log_->WriteLine(text);
}

void TMemberMessageHandler::HandleMessage(TConnection& connection, const std::u16string& request) {
    const std::string received = Cp("收到消息: ") + "\r\n";
    const std::string text = ToCodePage(request);
    // Declared outside the try block because root and the nodes below it belong to this document
    // and are used until the write or read steps return.
    std::unique_ptr<TXmlDocument> document;
    try {
        document = ReadCodePageDocument(text);
    } catch (...) {
        // No document exists here, so the masking works on the raw text. The entry is written
        // before the same exception goes on to the caller.
        Log(received + MaskUnreadableRequest(text));
        throw;
    }
    const TXmlNode* root = RootElement(*document);
    const std::string type(TrimBlanks(AttributeText(root, "type")));
    // A misspelt or missing type, or a read without its option, may still carry a write's
    // secrets.
    Log(received + (IsWellFormedRead(type, root) ? text : MaskReadableRequest(*document)));

    if (type == WriteMemberCardType)
        WriteMemberCard(connection, root);
    else if (type == ReadMemberCardType)
        ReadMemberCard(connection, root);
}

void TMemberMessageHandler::WriteMemberCard(TConnection& connection, const TXmlNode* root) {
    const std::string cardNo = ValueText(ChildAt(root, 1));
    static const char* const ValueNames[5] = {"", "CardNo", "Value2", "Value3", "Value4"};
    std::string values[5];
    // Fetching all five values first means that a request with too few children throws before the
    // card is touched. Position 0 must exist too, although its value is not used.
    for (int32_t position = 0; position < 5; ++position)
        values[position] = ValueText(ChildAt(root, position));
    try {
        // Starts at 1 because position 0 is never handed to the device; the empty first entry of
        // ValueNames only keeps names and positions aligned.
        for (int32_t position = 1; position < 5; ++position)
            RejectNulValue(values[position], position, ValueNames[position]);
    } catch (const TNulValueError& error) {
        Log(error.what());
        throw;
    }
    const int32_t channel = ChannelAt(root, 5);

    // A null device short-circuits to false. An exception from WriteCard skips everything below,
    // so no response is sent.
    const bool written =
        device_ && device_->WriteCard(values[1], values[2], values[3], values[4], channel);

    TResponse response;
    // Set before the outcome is known, so a failed write still echoes the requested number, while
    // a failed read leaves CardNo empty.
    response.CardNo = cardNo;
    if (written) {
        response.ResultCode = "200";
        response.ResultMessage = Cp("写卡成功");
        Log(Cp("写卡成功,卡号为:") + cardNo);
    } else {
        response.ResultCode = "500";
        response.ResultMessage = Cp("写卡失败");
        Log(Cp("写卡失败,卡号为:") + cardNo);
    }
    SendResponse(connection, response);
}

void TMemberMessageHandler::ReadMemberCard(TConnection& connection, const TXmlNode* root) {
    // Any integer other than 1 means false; a missing or non-integer option throws before the
    // device is called.
    const bool readOption = ValueInteger(ChildAt(root, 1)) == 1;
    const int32_t channel = ChannelAt(root, 2);

    std::string cardNo, password, expireDate, guestName, score;
    const bool read = device_ && device_->ReadCard(readOption, cardNo, password, expireDate,
                                                   guestName, score, channel);
    TResponse response;
    // The output strings are copied only after a successful read, so whatever a failed one left in
    // them is not sent.
    if (read) {
        response.ResultCode = "200";
        response.ResultMessage = Cp("读卡成功");
        response.CardNo = CardNumberCharacters(cardNo);
        response.ExpireDate = expireDate;
        response.GuestName = guestName;
        response.Score = score;
        response.Password = password;
        Log(Cp("读卡成功，卡号为：") + response.CardNo);
    } else {
        response.ResultCode = "500";
        response.ResultMessage = Cp("读卡失败");
        Log(Cp("读卡失败"));
    }
    SendResponse(connection, response);
}

void TMemberMessageHandler::SendResponse(TConnection& connection, const TResponse& response) {
    WriteResponse(connection, MemberResponseToXml(response));
}
