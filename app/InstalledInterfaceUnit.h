#pragma once
// The one place where the command line picks the interface mode and its device: the mode's
// interface object (device and plug) is created here and installed as the process-wide
// mode, device slot and plug, before any window or listener exists.

#include <cstdint>
#include <functional>
#include <memory>

#include "InterfacePlugUnit.h"

struct TCommandLine;

// An installed interface mode. While it lives, InterfaceMode is its mode, the mode's device
// slot refers to its device (or stays empty) and InterfacePlug(mode) is its plug. The
// destructor clears the plug and the slot, then releases the device and the library or
// driver behind it; the listener must be stopped before. User interface thread.
class TInstalledInterface {
public:
    // owner keeps the device and its library alive; clearSlot empties the device slot.
    TInstalledInterface(int32_t mode, std::shared_ptr<void> owner, TInterfacePlug plug,
                        std::function<void()> clearSlot);
    ~TInstalledInterface();
    TInstalledInterface(const TInstalledInterface&) = delete;
    TInstalledInterface& operator=(const TInstalledInterface&) = delete;

    int32_t Mode() const { return mode_; }

private:
    int32_t mode_;
    std::shared_ptr<void> owner_;
    std::function<void()> clearSlot_;
};

// Creates and installs the interface that the command line picks: police with the reader
// library next to the program (as delivered); door lock or member card with the driver
// plug-in of --driver, or with an empty device slot without one. LogFile must exist. Throws
// std::exception with a text fit to show a person when the device cannot be created.
std::unique_ptr<TInstalledInterface> InstallInterface(const TCommandLine& commandLine);
