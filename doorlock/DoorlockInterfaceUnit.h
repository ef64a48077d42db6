#pragma once
// The door lock interface as the start sequence installs it: the device from a driver
// plug-in (or none) and the plug of mode 1.

#include <memory>
#include <string>

#include "InterfacePlugUnit.h"
#include "RoomLocksUnit.h"

class TBaseDoorlock;
class TDoorlockDriver;

class TDoorlockInterface {
public:
    // Loads the driver from driverFile (absolute) for the program folder; an empty
    // driverFile leaves the slot empty. User interface thread, at start. Throws
    // TDoorlockDriverError with a message fit to show a person when the driver is missing,
    // not a driver, of another interface version or refuses to start.
    explicit TDoorlockInterface(const std::string& driverFile);
    // Releases the driver. The listener must be stopped first.
    ~TDoorlockInterface();
    TDoorlockInterface(const TDoorlockInterface&) = delete;
    TDoorlockInterface& operator=(const TDoorlockInterface&) = delete;

    // The device for the DoorlockDevice slot; null without a driver.
    TBaseDoorlock* Device();

    // The plug of mode 1: CreateHandler (a TDoorlockMessageHandler on the DoorlockDevice
    // slot, DoorlockRecords, SysOption and LogFile as they are when the connection comes),
    // Configure (the device's), Test (the door lock test window). Configure and Test do
    // nothing while the slot is empty. The plug refers to this object, which must outlive
    // the listener and the main window.
    TInterfacePlug Plug();

private:
    std::unique_ptr<TDoorlockDriver> driver_;
    TRoomLocks roomLocks_;
};
