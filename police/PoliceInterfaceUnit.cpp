/*
 * Ties the reader library, the police device and the windows and handlers that use them into one
 * plug for the start sequence.
 */
#include "PoliceInterfaceUnit.h"

#include "GlobalsUnit.h"
#include "OptionFormUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "PoliceTestUnit.h"
#include "ProgramFolderUnit.h"
#include "VorskLibraryUnit.h"
#include "VorskPoliceUnit.h"

TPoliceInterface::TPoliceInterface()
    : library_(std::make_unique<TVorskLibrary>(ProgramFile("libVorsk.so"))),
      device_(std::make_unique<TVorskPolice>(*library_, LogFile, &ShowOptionForm)) {}

TPoliceInterface::~TPoliceInterface() = default;

TBasePolice& TPoliceInterface::Device() { return *device_; }

TInterfacePlug TPoliceInterface::Plug() {
    TInterfacePlug plug;
    // The three functions capture nothing and look up the globals when called, so they follow
    // later changes of the slot.
    plug.CreateHandler = [] {
        return std::make_unique<TPoliceMessageHandler>(PoliceDevice, LogFile);
    };
    plug.Configure = [] {
        if (PoliceDevice) PoliceDevice->Configure();
    };
    plug.Test = [] {
        if (PoliceDevice) PoliceTestActionExecute(*PoliceDevice);
    };
    return plug;
}
