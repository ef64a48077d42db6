/*
 * Plays a card reader module on a pseudo-terminal, so that programs under test can talk to it as
 * to a serial port. The constructor puts up the port and then starts one thread, which gathers
 * incoming bytes in pending_, cuts them into frames and passes each to HandleFrame to be checked,
 * recorded and answered as the current behaviour says. Tests and that thread share the card, the
 * behaviour, the frames and the faults under lock_. While the thread runs, only it changes
 * pending_ and the descriptors. The destructor joins it before it closes the port.
 */
#include "SimulatedModule.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "RecordBytes.h"

namespace vorsk::test {

namespace {

const std::string Preamble = "\xAA\xAA\xAA\x96\x69";

std::string Status(unsigned char sw3) {
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    return std::string("\x00\x00", 2) + static_cast<char>(sw3);
}

// Needs at least 9 bytes; the lower length limit in Serve guarantees them.
std::string HexPair(const std::string& frame) {
    char text[5];
    // Without the casts a byte from 0x80 up could print as a negative int, with too many digits.
    std::snprintf(text, sizeof text, "%02X%02X", static_cast<unsigned char>(frame[7]),
                  static_cast<unsigned char>(frame[8]));
    return text;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// The widths add up to 128 UTF-16 units, which gives the 256 bytes.
std::string ModuleTextRecord(const TModuleCard& card) {
    return RecordField(card.Name, 15) + RecordField(card.Sex, 1) + RecordField(card.Nation, 2) +
           RecordField(card.Birth, 8) + RecordField(card.Address, 35) +
           RecordField(card.IdNumber, 18) + RecordField(card.Issuer, 15) +
           RecordField(card.ValidFrom, 8) + RecordField(card.ValidTo, 8) + RecordField(u"", 18);
}

std::string ModulePhoto() {
    std::string photo(1024, '\0');
    // Gives 3, 10, 17 and so on, repeating after 256 bytes; neighbours always differ, so a lost or
    // shifted byte shows.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return photo;
}

std::string ModuleReplyFrame(std::string_view body) {
    // The length counts the checksum too: the body 00 00 90 gets length 00 04 and checksum 94, the
    // XOR of length and body.
    std::size_t length = body.size() + 1;
    std::string frame = Preamble;
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
    frame.append(body);
    unsigned char sum = 0;
    for (std::size_t i = Preamble.size(); i < frame.size(); ++i)
        sum ^= static_cast<unsigned char>(frame[i]);
    frame.push_back(static_cast<char>(sum));
    return frame;
}

TSimulatedModule::TSimulatedModule() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorsk-port-XXXXXX").string();
    // On failure portPath_ stays empty, no thread starts and Ok() is false.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    // Programs that a test runs as another user follow the link too.
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    portPath_ = folder_ + "/ttyModule";
    if (!Appear()) return;
    thread_ = std::thread([this] { Serve(); });
}

// Runs in the constructor before the thread exists, later only on the serving thread. On failure
// the old port, if there is one, stays as it was.
bool TSimulatedModule::Appear() {
    int master = -1, slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios line{};
    ::tcgetattr(slave, &line);
    ::cfmakeraw(&line);
    ::tcsetattr(slave, TCSANOW, &line);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The name moves to the new port in one step, so it never names nothing meanwhile.
    const std::string newLink = portPath_ + ".new";
    std::error_code ignored, linked;
    // A leftover link would make create_symlink fail.
    std::filesystem::remove(newLink, ignored);
    std::filesystem::create_symlink(name, newLink, linked);
    if (!linked) std::filesystem::rename(newLink, portPath_, linked);
    if (linked) {
        ::close(master);
        ::close(slave);
        return false;
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = master;
    slave_ = slave;
    return true;
}

TSimulatedModule::~TSimulatedModule() {
    stop_ = true;
    // The thread uses the descriptors, so it must have ended before they are closed.
    if (thread_.joinable()) thread_.join();
    Disappear();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void TSimulatedModule::Disappear() {
    // The name goes first: a program that opens it after the hang-up finds nothing.
    std::error_code ignored;
    if (!portPath_.empty()) std::filesystem::remove(portPath_, ignored);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    // The -1 ends the loops in Serve and Send, and makes a second call harmless.
    master_ = slave_ = -1;
}

void TSimulatedModule::SetCard(const TModuleCard& card) {
    std::lock_guard guard(lock_);
    // HandleFrame copies card and behaviour together, so a change counts from the next frame and
    // leaves a reply under way alone.
    card_ = card;
}

void TSimulatedModule::SetBehaviour(TModuleBehaviour behaviour) {
    std::lock_guard guard(lock_);
    behaviour_ = behaviour;
}

std::vector<std::string> TSimulatedModule::Frames() const {
    std::lock_guard guard(lock_);
    return frames_;
}

std::vector<std::string> TSimulatedModule::Commands() const {
    std::vector<std::string> commands;
    // Frames() takes lock_ itself; holding it here as well would deadlock.
    for (const std::string& frame : Frames()) commands.push_back(HexPair(frame));
    return commands;
}

std::vector<std::string> TSimulatedModule::Faults() const {
    std::lock_guard guard(lock_);
    return faults_;
}

void TSimulatedModule::Serve() {
    while (!stop_ && master_ >= 0) {
        pollfd wait{master_, POLLIN, 0};
        // The 20 ms limit lets an idle port notice stop_.
        if (::poll(&wait, 1, 20) <= 0 || !(wait.revents & POLLIN)) continue;
        char buffer[256];
        ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) continue;
        pending_.append(buffer, static_cast<std::size_t>(got));

        // Commands come whole from a sound program: every byte must belong to a frame.
        while (!pending_.empty() && master_ >= 0) {
            // Compares only what has arrived, so a lone AA AA waits for the rest instead of
            // counting as a fault.
            std::size_t have = std::min(pending_.size(), Preamble.size());
            if (pending_.compare(0, have, Preamble, 0, have) != 0) {
                std::lock_guard guard(lock_);
                faults_.push_back("bytes before the preamble");
                // Dropping one byte at a time finds the next preamble wherever it starts; three
                // stray bytes leave three faults.
                pending_.erase(0, 1);
                continue;
            }
            if (pending_.size() < 7) break;
            std::size_t length = (static_cast<unsigned char>(pending_[5]) << 8) |
                                 static_cast<unsigned char>(pending_[6]);
            // Command, parameter and checksum make 3 the minimum, on which the offsets in
            // HandleFrame rely. The upper limit keeps a corrupt length from holding up the port
            // while it waits for thousands of bytes.
            if (length < 3 || length > 64) {
                std::lock_guard guard(lock_);
                faults_.push_back("length " + std::to_string(length));
                pending_.erase(0, 1);
                continue;
            }
            if (pending_.size() < 7 + length) break;
            std::string frame = pending_.substr(0, 7 + length);
            // Erased before the call, because HandleFrame may clear pending_ or close the port.
            pending_.erase(0, 7 + length);
            HandleFrame(frame);
        }
    }
}

void TSimulatedModule::Send(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty() && master_ >= 0) {
        // The master is non-blocking: a write may take only part, or fail while the buffer is
        // full, and is then tried again.
        ssize_t written = ::write(master_, rest.data(), rest.size());
        if (written > 0)
            rest.remove_prefix(static_cast<std::size_t>(written));
        else
            Pause(1);
    }
}

void TSimulatedModule::HandleFrame(const std::string& frame) {
    unsigned char sum = 0;
    for (std::size_t i = 5; i + 1 < frame.size(); ++i) sum ^= static_cast<unsigned char>(frame[i]);
    std::string command = HexPair(frame);
    // Leaves out 7 bytes of preamble and length, 2 of command and parameter, and the checksum. In
    // AA AA AA 96 69 00 03 20 01 22 nothing remains, and 22 is 00^03^20^01.
    std::string data = frame.substr(9, frame.size() - 10);
    std::string fault;
    // Only the first failed check is recorded. 61FF must carry exactly the byte 0x50, the other
    // commands no data.
    if (sum != static_cast<unsigned char>(frame.back()))
        fault = "checksum of " + command;
    else if (command == "61FF" ? data != "\x50" : !data.empty())
        fault = "data of " + command;
    else if (command != "11FF" && command != "61FF" && command != "2001" && command != "2002" &&
             command != "3001")
        fault = "unknown command " + command;

    TModuleBehaviour behaviour;
    TModuleCard card;
    {
        std::lock_guard guard(lock_);
        if (!fault.empty()) {
            faults_.push_back(fault);
            return;
        }
        // Recorded before any reply goes out, so a program that has its answer finds the command
        // in Frames(), and unanswered commands are listed too.
        frames_.push_back(frame);
        behaviour = behaviour_;
        card = card_;
    }

    using enum TModuleBehaviour;
    if (behaviour == Silent || (behaviour == SilentAtRead && command == "3001")) return;
    if (behaviour == Garbage) {
        Send(std::string("OK\r\n\x96\x69\x00\x04\x00\x00\x90", 11));
        return;
    }
    // Each behaviour alters only its own command: with NoCard, a select sent anyway still
    // succeeds. In the read reply, 01 00 and 04 00 are the big-endian sizes 256 and 1024 of text
    // and photo.
    std::string body;
    if (command == "2001")
        body = Status(behaviour == NoCard ? 0x80 : 0x9F);
    else if (command == "2002")
        body = behaviour == SelectFails ? Status(0x81) : Status(0x90) + std::string(8, '\0');
    else if (command == "3001" && behaviour == ReadFails)
        body = Status(0x41);
    else if (command == "3001")
        body = Status(0x90) + std::string("\x01\x00\x04\x00", 4) + ModuleTextRecord(card) +
               ModulePhoto();
    else
        body = Status(0x90);
    std::string reply = ModuleReplyFrame(body);

    if (behaviour == BadChecksum && command == "3001") reply.back() ^= 0x01;
    // After the broken preamble comes a whole one with length 2, too short for a status and
    // checksum. A program that skips those two bytes loses the start of the real reply.
    if (behaviour == NoiseBeforePreamble)
        reply = std::string("\x00\xFF\xAA\xAA\x96\x69\xAA\xAA\xAA\x96\x69\x00\x02", 13) + reply;
    if ((behaviour == CloseMidReply || behaviour == ReplacedMidReply) && command == "3001") {
        Send(reply.substr(0, reply.size() / 2));
        // Gives the program time to read the half before the hang-up.
        Pause(20);
        if (behaviour == CloseMidReply) {
            Disappear();
            return;
        }
        {
            // The blank card is set before the name moves, so the new port never answers with the
            // old one.
            std::lock_guard guard(lock_);
            card_ = TModuleCard{};
            behaviour_ = Card;
        }
        // Bytes left from the old port must not run into the new port's first frame.
        pending_.clear();
        Appear();  // closes the old port: the program reading it sees the hang-up
        return;
    }
    if (behaviour == SplitBytes) {
        for (std::size_t i = 0; i < reply.size();) {
            // The first 32 bytes go singly, the rest in blocks of 64: a full read reply of 1295
            // bytes takes 52 pieces, about 260 ms of pauses.
            std::size_t piece = i < 32 ? 1 : 64;
            Send(reply.substr(i, piece));
            i += piece;
            Pause(5);
        }
        return;
    }
    Send(reply);
}

}  // namespace vorsk::test
