#pragma once
// The police interface as the start sequence installs it.

#include <memory>

#include "InterfacePlugUnit.h"

class TBasePolice;
class TVorskLibrary;
class TVorskPolice;

class TPoliceInterface {
public:
    // Binds ProgramFile("libVorsk.so") and creates the reader device, logging to LogFile
    // (create the log first). Throws std::runtime_error with a message fit to show a person
    // when the library is missing or lacks a function. User interface thread.
    TPoliceInterface();
    // Releases the device, then unbinds the library. The listener must be stopped first.
    ~TPoliceInterface();
    TPoliceInterface(const TPoliceInterface&) = delete;
    TPoliceInterface& operator=(const TPoliceInterface&) = delete;

    TBasePolice& Device();

    // The plug of mode 2: CreateHandler (a TPoliceMessageHandler reading through the
    // PoliceDevice slot and logging to LogFile, as they are when the connection comes),
    // Configure (the reader port options window), Test (PoliceTestActionExecute). Configure
    // and Test go through the PoliceDevice slot and do nothing while it is empty.
    TInterfacePlug Plug();

private:
    std::unique_ptr<TVorskLibrary> library_;
    std::unique_ptr<TVorskPolice> device_;
};
