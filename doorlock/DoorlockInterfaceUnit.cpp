/*
 * Owns the optional driver and the room locks, and hands out callbacks that work on the global
 * device slot rather than on the owned driver directly.
 */
#include "DoorlockInterfaceUnit.h"

#include "BaseDoorlockUnit.h"
#include "DoorlockDriverUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockTestFormUnit.h"
#include "GlobalsUnit.h"
#include "ProgramFolderUnit.h"

TDoorlockInterface::TDoorlockInterface(const std::string& driverFile) {
    if (!driverFile.empty())
        driver_ = std::make_unique<TDoorlockDriver>(driverFile, ProgramFolder());
}

// Defaulted here, where TDoorlockDriver is a complete type, as unique_ptr needs to delete it.
TDoorlockInterface::~TDoorlockInterface() = default;

TBaseDoorlock* TDoorlockInterface::Device() { return driver_.get(); }

TInterfacePlug TDoorlockInterface::Plug() {
    TInterfacePlug plug;
    plug.CreateHandler = [this] {
        // The globals are read when a handler is created, not when the plug is. Every handler
        // shares the same roomLocks_.
        return std::make_unique<TDoorlockMessageHandler>(DoorlockDevice, DoorlockRecords,
                                                         *SysOption, LogFile, roomLocks_);
    };
    plug.Configure = [] {
        if (DoorlockDevice) DoorlockDevice->Configure();
    };
    plug.Test = [this] {
        if (DoorlockDevice)
            ShowDoorlockTestForm(*DoorlockDevice, DoorlockRecords, *SysOption, roomLocks_);
    };
    return plug;
}
