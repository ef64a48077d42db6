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
    if (log_) log_->WriteLine(Cp("收到消息: ") + "\r\n" + ToCodePage(request));
    std::unique_ptr<TGuest> guest = device_ ? device_->ReadGuest() : nullptr;
    SendResponse(connection, guest.get());
}

void TPoliceMessageHandler::SendResponse(TConnection& connection, const TGuest* guest) {
    std::string response = "<PoliceResponse>";
    if (guest) response += GuestToXml(*guest);
    response += "</PoliceResponse>";
    if (log_) log_->WriteLine(Cp("返回结果: ") + "\r\n" + response);
    WriteResponse(connection, response);
}
