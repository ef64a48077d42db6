#pragma once
// TBasePolice: the police device, the one source of guests in the police interface mode.
// Start-up owns the one device of the process and puts it in the PoliceDevice slot before
// the listener starts; the slot only refers to it.

#include <memory>

#include "GuestUnit.h"

class TBasePolice {
public:
    virtual ~TBasePolice() = default;

    // Lets the user adjust the device's settings, as a rule in a modal window. User
    // interface thread only (the Options command, after the password check). Must not be
    // called from a connection thread. May throw; the command shows the message.
    virtual void Configure() {}

    // Reads one guest. Called on connection threads (the police handler, several at once)
    // and on the user interface thread (the Test command), so a device must hold its own
    // calls apart where its hardware needs it. Returns a new guest owned by the caller, or
    // null when none could be read; the cause of a failed read goes to the daily log, never
    // into an exception and never into a window (it may run without a display).
    virtual std::unique_ptr<TGuest> ReadGuest() { return nullptr; }
};
