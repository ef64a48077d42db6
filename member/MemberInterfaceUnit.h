#pragma once
// The member card interface as the start sequence installs it.

#include <memory>
#include <string>

#include "InterfacePlugUnit.h"

class TBaseMember;
class TMemberDriver;

class TMemberInterface {
public:
    // Loads the driver plug-in driverFile (an absolute path) for the program folder; an
    // empty driverFile leaves the device slot empty. Throws TMemberDriverError, with a
    // message fit to show a person, for a file that is missing or no driver, or a driver of
    // another ABI version. User interface thread.
    explicit TMemberInterface(const std::string& driverFile);
    // Releases the driver. The listener must be stopped first.
    ~TMemberInterface();
    TMemberInterface(const TMemberInterface&) = delete;
    TMemberInterface& operator=(const TMemberInterface&) = delete;

    // The device for the MemberDevice slot; null without a driver.
    TBaseMember* Device();

    // The plug of mode 3: CreateHandler (a TMemberMessageHandler on the MemberDevice slot
    // and LogFile as they are when the connection comes), Configure (the device's own),
    // Test (the member card test window). Configure and Test go through the MemberDevice
    // slot and do nothing while it is empty.
    TInterfacePlug Plug();

private:
    std::unique_ptr<TMemberDriver> driver_;
};
