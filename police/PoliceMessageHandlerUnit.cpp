/*
 * Answers a request on its connection: the request is logged, a guest is read, and the response is
 * built, logged and written, in that order.
 */
#include "PoliceMessageHandlerUnit.h"

#include <memory>

#include "BasePoliceUnit.h"
#include "CodePageUnit.h"
#include "GuestUnit.h"
#include "LogFileUnit.h"
#include "WireUnit.h"

TPoliceMessageHandler::TPoliceMessageHandler(TBasePolice* device, TLogFile* log)
    : device_(device), log_(log) {}

void TPoliceMessageHandler::HandleMessage(TConnection& connection, const std::u16string& request) {
    // The labels are converted once: a conversion beyond ASCII costs each new connection
    // thread its own converter.
    static const std::string received = Cp("收到消息: ") + "\r\n";
    if (log_) log_->WriteLine(received + ToCodePage(request));
    std::unique_ptr<TGuest> guest = device_ ? device_->ReadGuest() : nullptr;
    SendResponse(connection, guest.get());
}

void TPoliceMessageHandler::SendResponse(TConnection& connection, const TGuest* guest) {
    std::string response = "<PoliceResponse>";
    // GuestToXml may throw on a bad GenderID; at this point the response has been neither logged
    // nor written.
    if (guest) response += GuestToXml(*guest);
    response += "</PoliceResponse>";
    static const std::string answered = Cp("返回结果: ") + "\r\n";
    // Logged before the write, so the log holds the answer even when the connection has failed.
    if (log_) log_->WriteLine(answered + response);
    WriteResponse(connection, response);
}
