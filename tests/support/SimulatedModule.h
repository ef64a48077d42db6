#pragma once
// A reader module on a pseudo-terminal, for tests: it speaks the module's framed serial
// protocol as the public descriptions of the module give it, written here on its own (not
// from the library's code). Programs open PortPath() as they would open /dev/ttyUSB0.
//
// Every frame the module receives is checked byte for byte (preamble, length, checksum, a
// known command and parameter, the data of the radio frame command); a frame that fails a
// check is kept in Faults() and not answered.
//
// The port's name is a link in a folder of the module's own to its pseudo-terminal, and
// goes when the port disappears, as a reader's device file goes when it is pulled out. A
// freed pseudo-terminal's number goes to the next program on the machine that asks for one
// (another test's module, say), so its /dev/pts name would not stay gone.
//
// Thread safety: one thread of its own serves the port; the setters and getters may be
// called from any thread at any time.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorsk::test {

// A card as its chip holds it: UTF-16 fields, padded with blanks into the text record. A field
// an initializer leaves out is empty.
struct TModuleCard {
    std::u16string Name{}, Sex{}, Nation{}, Birth{}, Address{}, IdNumber{}, Issuer{}, ValidFrom{},
        ValidTo{};
};

// The 256-byte text record of the card (UTF-16LE, fixed fields padded with blanks).
std::string ModuleTextRecord(const TModuleCard& card);
// The 1024 photo bytes the module hands out with every card (a fixed pattern).
std::string ModulePhoto();
// A frame as the module sends it: preamble, big-endian length, body, XOR checksum.
std::string ModuleReplyFrame(std::string_view body);

enum class TModuleBehaviour {
    Card,                 // a card lies on the reader
    NoCard,               // find card answers 0x80
    SelectFails,          // select card answers 0x81
    ReadFails,            // read answers 0x41
    BadChecksum,          // the read reply's checksum is wrong
    NoiseBeforePreamble,  // bytes (a broken preamble among them) before every reply
    SplitBytes,           // every reply byte by byte at first, with pauses
    Silent,               // never answers
    SilentAtRead,         // answers every command but the read, which it never answers
    CloseMidReply,        // sends half the read reply, then the port disappears
    ReplacedMidReply,     // as CloseMidReply, and then the port's name comes to a new port
                          // whose module answers every command with a blank card: the port
                          // name of a pulled-out reader reused by another device
    Garbage,              // answers every command with bytes that are no frame
};

class TSimulatedModule {
public:
    TSimulatedModule();
    ~TSimulatedModule();
    TSimulatedModule(const TSimulatedModule&) = delete;
    TSimulatedModule& operator=(const TSimulatedModule&) = delete;

    bool Ok() const { return master_ >= 0; }
    // The device path of the port (a link to /dev/pts/N; gone once the port disappeared).
    const std::string& PortPath() const { return portPath_; }

    void SetCard(const TModuleCard& card);
    void SetBehaviour(TModuleBehaviour behaviour);

    // The command frames received so far, whole, in order.
    std::vector<std::string> Frames() const;
    // The (command, parameter) pairs received so far, as "11FF", "2001", ...
    std::vector<std::string> Commands() const;
    // What was wrong with frames that failed a check.
    std::vector<std::string> Faults() const;

private:
    void Serve();
    void HandleFrame(const std::string& frame);
    void Send(const std::string& bytes);
    // Opens a new pseudo-terminal, points the port's name at it, then closes the old one.
    bool Appear();
    void Disappear();

    std::string folder_;  // holds the port's name
    int master_ = -1;
    int slave_ = -1;  // held open so that the port stays up between the program's opens
    std::string portPath_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    TModuleCard card_;                                     // guarded by lock_
    TModuleBehaviour behaviour_ = TModuleBehaviour::Card;  // guarded by lock_
    std::vector<std::string> frames_, faults_;             // guarded by lock_
    std::string pending_;                                  // the serving thread's only
    std::thread thread_;
};

}  // namespace vorsk::test
