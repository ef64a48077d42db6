#pragma once
// A pcscd of the test's own with the vpcd virtual reader and the virtual card
// (virtual_card.py), and the card's control channel.
//
// Start runs `unshare --mount --net --propagation private python3 virtual_card.py`: a
// private /run/pcscd (a folder of the rig bound over it) and a private network, so that
// vpcd's port and pcscd's socket are the test's alone. Where unshare is refused and no other
// pcscd runs, it falls back to a plain pcscd on the system's socket; otherwise it reports
// why it cannot run (the test then skips). Clients reach this pcscd through
// PCSCLITE_CSOCK_NAME = SocketPath().
//
// One test thread uses a rig; every wait is bounded.

#include <sys/types.h>

#include <string>

#include "TempFolder.h"

class TVirtualCardRig {
public:
    TVirtualCardRig();
    ~TVirtualCardRig();
    TVirtualCardRig(const TVirtualCardRig&) = delete;
    TVirtualCardRig& operator=(const TVirtualCardRig&) = delete;

    // Starts pcscd and the card; empty on success, else why no rig can run here.
    std::string Start();
    // Stops pcscd and the card (also done by the destructor).
    void Stop();

    // The socket of this rig's pcscd.
    const std::string& SocketPath() const { return socket_; }
    // Whether this rig's pcscd is its own (not the plain one on the system's socket, of
    // which one runs at a time).
    bool Private() const { return socket_ != "/run/pcscd/pcscd.comm"; }
    // A socket path where no pcscd answers (for "no pcscd, no reader").
    std::string AbsentSocketPath() const { return folder_.File("absent/pcscd.comm"); }

    // One control command (see virtual_card.py); returns the answer after "ok" (empty for a
    // bare "ok") and fails the test on an "error".
    std::string Control(const std::string& command);

    // Makes a blank card and puts it on the reader (the driver waits until pcscd sees it).
    void NewCard(const std::string& name, const std::string& kind, const std::string& uidHex);
    void Insert(const std::string& name);
    // Waits until pcscd has powered the card on the reader; false when the wait runs out.
    bool WaitUntilSeen();
    void Remove();
    // The card's memory.
    std::string Dump(const std::string& name);
    int Apdus();

private:
    bool StartProcess(bool plain);

    TTempFolder folder_{"vorsk-vcard"};
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string socket_;
    int plainLock_ = -1;  // held while a plain pcscd of this rig runs on the system socket
};
