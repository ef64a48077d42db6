#pragma once
// TPoliceMessageHandler: answers one PMS request of the police interface with the guest
// whose card lies on the reader.

#include <string>

#include "InterfacePlugUnit.h"

class TBasePolice;
class TGuest;
class TLogFile;

class TPoliceMessageHandler final : public TMessageHandler {
public:
    // device: the police device to read from, or null (every request then gets the empty
    // response). log: the daily log, or null to log nothing. Both must outlive the handler.
    TPoliceMessageHandler(TBasePolice* device, TLogFile* log);

    // Connection thread. Logs the request, reads one guest whatever the request says (it is
    // neither parsed nor checked), answers through SendResponse. Throws only what the device
    // or GuestToXml throws; nothing has been written then.
    void HandleMessage(TConnection& connection, const std::u16string& request) override;

    // Builds "<PoliceResponse>" + GuestToXml(guest) + "</PoliceResponse>", or the empty
    // "<PoliceResponse></PoliceResponse>" for a null guest, logs it and writes it with
    // WriteResponse (which drops write errors).
    void SendResponse(TConnection& connection, const TGuest* guest);

private:
    TBasePolice* device_;
    TLogFile* log_;
};
