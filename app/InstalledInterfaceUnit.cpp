/*
 * Builds the interface object of the chosen mode and publishes it through process-wide state: the
 * mode, its plug and its device slot. InstallInterface picks the types, Install fills the slot and
 * passes ownership to a TInstalledInterface, whose constructor sets mode and plug.
 */
#include "InstalledInterfaceUnit.h"

#include <utility>

#include "CommandLineUnit.h"
#include "DoorlockInterfaceUnit.h"
#include "GlobalsUnit.h"
#include "MemberInterfaceUnit.h"
#include "PoliceInterfaceUnit.h"

namespace {

// Installs interface (an object with Plug()) with device in slot.
template <class Interface, class Device>
std::unique_ptr<TInstalledInterface> Install(int32_t mode, std::unique_ptr<Interface> interface,
                                             Device* device, Device*& slot) {
    // Plug() needs the object while interface still owns it; the move below leaves interface null.
    TInterfacePlug plug = interface->Plug();
    slot = device;
    // The shared_ptr turns into shared_ptr<void> but still deletes the object as an Interface. The
    // lambda refers to the caller's slot variable, which must therefore outlive the installed
    // interface.
    return std::make_unique<TInstalledInterface>(mode,
                                                 std::shared_ptr<Interface>(std::move(interface)),
                                                 std::move(plug), [&slot] { slot = nullptr; });
}

}  // namespace

TInstalledInterface::TInstalledInterface(int32_t mode, std::shared_ptr<void> owner,
                                         TInterfacePlug plug, std::function<void()> clearSlot)
    : mode_(mode), owner_(std::move(owner)), clearSlot_(std::move(clearSlot)) {
    InterfaceMode = mode;
    SetInterfacePlug(mode, std::move(plug));
}

TInstalledInterface::~TInstalledInterface() {
    // The owner goes last because plug and slot lead into the object it keeps alive. Released
    // earlier, it would leave the slot pointing at a destroyed device.
    SetInterfacePlug(mode_, {});
    // A mode without an interface passes no function, and calling an empty std::function would
    // throw.
    if (clearSlot_) clearSlot_();
    owner_.reset();
}

std::unique_ptr<TInstalledInterface> InstallInterface(const TCommandLine& commandLine) {
    switch (commandLine.Mode) {
        case PoliceInterfaceMode: {
            auto police = std::make_unique<TPoliceInterface>();
            // Fetched in a statement of its own, before police is moved from. The move hands over
            // ownership only; the object keeps its address, so the pointer stays valid.
            TBasePolice* device = &police->Device();
            return Install(PoliceInterfaceMode, std::move(police), device, PoliceDevice);
        }
        case DoorlockInterfaceMode: {
            auto doorlock = std::make_unique<TDoorlockInterface>(commandLine.DriverFile);
            TBaseDoorlock* device = doorlock->Device();
            return Install(DoorlockInterfaceMode, std::move(doorlock), device, DoorlockDevice);
        }
        case MemberInterfaceMode: {
            auto member = std::make_unique<TMemberInterface>(commandLine.DriverFile);
            TBaseMember* device = member->Device();
            return Install(MemberInterfaceMode, std::move(member), device, MemberDevice);
        }
        default:
            // A mode whose interface is not installed above: its slot and plug stay empty,
            // and every request is read and closed without an answer.
            return std::make_unique<TInstalledInterface>(commandLine.Mode, nullptr,
                                                         TInterfacePlug{}, nullptr);
    }
}
