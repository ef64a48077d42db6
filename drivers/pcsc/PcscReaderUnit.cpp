/*
 * Finds a card by polling pcscd in short steps and hands it out as a connected TPcscCard, which
 * sends APDUs until its destructor disconnects it. TPcscReaders owns the context: Establish opens
 * it on demand, and Close drops it when a result shows that the service or the handle is gone, so
 * the next pass or call starts afresh. Listing and waiting share List, which reports its outcome
 * through a result code, while callers outside see a TCardFailure.
 */
#include "PcscReaderUnit.h"

#include <PCSC/pcsclite.h>

#include <algorithm>
#include <thread>

namespace {

// pcsc-lite's pseudo reader: its state changes when a reader is attached or removed, which lets
// one wait watch for readers as well as cards.
constexpr const char* PnpReader = "\\\\?PnP?\\Notification";

// Compares only the start of the name: "Reader A" matches "Reader A 00 00". An empty wanted name
// matches every reader.
bool NameMatches(const std::string& reader, const std::string& wanted) {
    return wanted.empty() || reader.compare(0, wanted.size(), wanted) == 0;
}

// Results after which the context is of no more use; callers answer them with Close.
bool ServiceGone(LONG result) {
    return result == static_cast<LONG>(SCARD_E_NO_SERVICE) ||
           result == static_cast<LONG>(SCARD_E_SERVICE_STOPPED) ||
           result == static_cast<LONG>(SCARD_E_INVALID_HANDLE);
}

}  // namespace

std::string PcscResultText(LONG result) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (0x%08lX)", pcsc_stringify_error(result),
                  static_cast<unsigned long>(result));
    return text;
}

TPcscCard::TPcscCard(SCARDHANDLE handle, DWORD protocol, TBytes atr, std::string reader)
    : handle_(handle), protocol_(protocol), atr_(std::move(atr)), reader_(std::move(reader)) {}

TPcscCard::~TPcscCard() { SCardDisconnect(handle_, SCARD_LEAVE_CARD); }

// Counts the APDU before sending, so a failed one is included. The buffer holds a short answer at
// its largest: 256 data bytes and two status bytes.
TApduResponse TPcscCard::Transmit(const TBytes& apdu) {
    ++apdus_;
    uint8_t buffer[258];
    DWORD length = sizeof buffer;
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    const LONG result = SCardTransmit(handle_, pci, apdu.data(), static_cast<DWORD>(apdu.size()),
                                      nullptr, buffer, &length);
    if (result != SCARD_S_SUCCESS)
        throw TCardGone("the card was taken away or stopped answering: " + PcscResultText(result));
    // Must come before the subtraction below: length is unsigned, and length - 2 would wrap round.
    if (length < 2) throw TCardGone("the card was taken away (an answer without status)");
    TApduResponse response;
    response.Data.assign(buffer, buffer + length - 2);
    // The status is the last two bytes, high byte first: 0x90 0x00 becomes 0x9000.
    response.Status = static_cast<uint16_t>(buffer[length - 2] << 8 | buffer[length - 1]);
    return response;
}

void TPcscCard::Reset() {
    DWORD protocol = 0;
    const LONG result =
        SCardReconnect(handle_, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                       SCARD_RESET_CARD, &protocol);
    if (result != SCARD_S_SUCCESS)
        throw TCardGone("the card was taken away or stopped answering: " + PcscResultText(result));
    // The reset negotiates the protocol anew, and Transmit picks its protocol header from this
    // field.
    protocol_ = protocol;
}

TPcscReaders::~TPcscReaders() { Close(); }

void TPcscReaders::Close() {
    if (established_) SCardReleaseContext(context_);
    established_ = false;
}

// Writes problem only on failure; on success the caller's text stays as it was.
bool TPcscReaders::Establish(std::string& problem) {
    if (established_) return true;
    const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (result != SCARD_S_SUCCESS) {
        problem = "pcscd does not answer: " + PcscResultText(result);
        return false;
    }
    established_ = true;
    return true;
}

// Asks for the size first, then for the names, which come as one block: "A\0B\0\0" yields "A" and
// "B". An empty vector alone does not tell failure from no readers, so callers must look at
// result.
std::vector<std::string> TPcscReaders::List(LONG& result) {
    std::vector<std::string> names;
    DWORD size = 0;
    result = SCardListReaders(context_, nullptr, nullptr, &size);
    if (result != SCARD_S_SUCCESS) return names;
    std::string buffer(size, '\0');
    result = SCardListReaders(context_, nullptr, buffer.data(), &size);
    if (result != SCARD_S_SUCCESS) return names;
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
        const std::size_t end = buffer.find('\0', at);
        names.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::vector<std::string> TPcscReaders::ReaderNames() {
    std::string problem;
    if (!Establish(problem)) throw TCardFailure(problem);
    LONG result = SCARD_S_SUCCESS;
    std::vector<std::string> names = List(result);
    // No reader attached is an empty list here, not a failure.
    if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return {};
    if (result != SCARD_S_SUCCESS) {
        if (ServiceGone(result)) Close();
        throw TCardFailure("pcscd does not list its readers: " + PcscResultText(result));
    }
    return names;
}

// Each pass lists the readers, looks at their present state, tries to connect, and only then
// sleeps until something changes. Listing again each time picks up readers attached during the
// wait.
std::unique_ptr<TPcscCard> TPcscReaders::WaitForCard(const std::string& readerName,
                                                     std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    std::string problem = "no card on the reader";
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Caps one sleep at 500 ms: with 1800 ms left the step is 500, with 120 left it is 120. A
        // time already past gives 0, where a negative count cast to DWORD would become a very long
        // wait.
        const DWORD step = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 500));
        if (!Establish(problem)) {
            if (left.count() <= 0) throw TCardFailure(problem);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(step, 200)));
            continue;
        }
        LONG result = SCARD_S_SUCCESS;
        std::vector<std::string> names = List(result);
        std::vector<std::string> readers;
        for (const std::string& name : names)
            if (NameMatches(name, readerName)) readers.push_back(name);
        // problem is set anew on each pass, so the exception at the deadline describes the latest
        // state and not an earlier one.
        if (result != SCARD_S_SUCCESS &&
            result != static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
            problem = "pcscd does not list its readers: " + PcscResultText(result);
            if (ServiceGone(result)) Close();
        } else if (names.empty()) {
            problem = "no reader is attached";
        } else if (readers.empty()) {
            problem = "the reader \"" + readerName + "\" is not attached";
        } else {
            problem = "no card on the reader within the wait";
        }

        std::vector<SCARD_READERSTATE> states(readers.size() + 1);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            // Borrows the string's memory, so readers must stay unchanged while states is in use.
            states[i].szReader = readers[i].c_str();
            // UNAWARE makes the first query report the current state at once, which finds a card
            // that was already lying there.
            states[i].dwCurrentState = SCARD_STATE_UNAWARE;
        }
        states.back().szReader = PnpReader;
        states.back().dwCurrentState = SCARD_STATE_UNAWARE;
        if (established_) {
            result =
                SCardGetStatusChange(context_, 0, states.data(), static_cast<DWORD>(states.size()));
            if (result == SCARD_S_SUCCESS) {
                for (std::size_t i = 0; i < readers.size(); ++i) {
                    const DWORD state = states[i].dwEventState;
                    // A mute card is present but does not answer, so connecting to it is not
                    // tried.
                    if (!(state & SCARD_STATE_PRESENT) || (state & SCARD_STATE_MUTE)) continue;
                    SCARDHANDLE handle = 0;
                    DWORD protocol = 0;
                    const LONG connected =
                        SCardConnect(context_, readers[i].c_str(), SCARD_SHARE_EXCLUSIVE,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
                    if (connected == SCARD_S_SUCCESS)
                        return std::make_unique<TPcscCard>(
                            handle, protocol,
                            TBytes(states[i].rgbAtr, states[i].rgbAtr + states[i].cbAtr),
                            readers[i]);
                    // Not final: the loop goes on to the next matching reader, and later passes
                    // try this one again.
                    problem = "the card on \"" + readers[i] +
                              "\" cannot be reached: " + PcscResultText(connected);
                }
                // Makes the state just seen the baseline, so the wait below blocks until something
                // differs; without this it would return at once and the loop would spin.
                for (SCARD_READERSTATE& state : states) state.dwCurrentState = state.dwEventState;
            } else if (ServiceGone(result)) {
                Close();
            }
        }
        // Checked after the look at the readers, so even a wait of 0 finds a card already in
        // place.
        if (Clock::now() >= deadline) throw TCardFailure(problem);
        if (established_) {
            result = SCardGetStatusChange(context_, step, states.data(),
                                          static_cast<DWORD>(states.size()));
            // A timeout only means that nothing changed in this step. Other errors may return at
            // once, so the pause keeps the loop from spinning.
            if (result != SCARD_S_SUCCESS && result != static_cast<LONG>(SCARD_E_TIMEOUT)) {
                if (ServiceGone(result)) Close();
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(step, 200)));
            }
        }
    }
}
