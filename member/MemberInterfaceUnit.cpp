/*
 * Owns the member card driver and builds a plug whose callbacks capture nothing: they look up
 * MemberDevice and LogFile when called, so replacing either takes effect without a new plug.
 */
#include "MemberInterfaceUnit.h"

#include "GlobalsUnit.h"
#include "MemberDriverUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "MemberTestFormUnit.h"
#include "ProgramFolderUnit.h"

TMemberInterface::TMemberInterface(const std::string& driverFile) {
    if (!driverFile.empty()) driver_ = std::make_unique<TMemberDriver>(driverFile, ProgramFolder());
}

TMemberInterface::~TMemberInterface() = default;

// Borrowed pointer: driver_ keeps ownership, so it dangles once this object is destroyed.
TBaseMember* TMemberInterface::Device() { return driver_.get(); }

TInterfacePlug TMemberInterface::Plug() {
    TInterfacePlug plug;
    plug.CreateHandler = [] {
        return std::make_unique<TMemberMessageHandler>(MemberDevice, LogFile);
    };
    plug.Configure = [] {
        if (MemberDevice) MemberDevice->Configure();
    };
    plug.Test = [] {
        if (MemberDevice) ShowMemberTestForm(*MemberDevice);
    };
    return plug;
}
