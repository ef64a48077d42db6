#pragma once
// The one door to pcscd: a PC/SC context, the readers it knows, a card on one of them and
// the APDUs sent to it. Everything pcsc-lite reports is turned into TCardFailure here, with
// a message for the operator that carries no card data.
//
// Not thread-safe: the driver's calls come one at a time (the host serialises them).

#include <PCSC/winscard.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MemberCardSealUnit.h"

// A card operation that cannot be done: no pcscd, no reader, no card within the wait, the
// card taken away. The driver answers it as a failed read or write.
class TCardFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The card went away during an APDU (or pcscd still showed a card that had left).
class TCardGone : public TCardFailure {
public:
    using TCardFailure::TCardFailure;
};

// The answer to one APDU: its data and its status word (0x9000 for success).
struct TApduResponse {
    TBytes Data;
    uint16_t Status = 0;
};

// One card on a reader, connected exclusively until released.
class TPcscCard {
public:
    TPcscCard(SCARDHANDLE handle, DWORD protocol, TBytes atr, std::string reader);
    ~TPcscCard();
    TPcscCard(const TPcscCard&) = delete;
    TPcscCard& operator=(const TPcscCard&) = delete;

    // Sends one APDU. A card that went away (an answer shorter than its status word, a
    // removed card) throws TCardGone. Counts the APDUs sent.
    TApduResponse Transmit(const TBytes& apdu);

    // Resets the card and selects it again (a MIFARE Classic card ignores everything after
    // a failed authentication until then). TCardGone when the card has gone.
    void Reset();

    const TBytes& Atr() const { return atr_; }
    const std::string& Reader() const { return reader_; }
    int ApduCount() const { return apdus_; }

private:
    SCARDHANDLE handle_;
    DWORD protocol_;
    TBytes atr_;
    std::string reader_;
    int apdus_ = 0;
};

// The PC/SC context, established when first needed and again after pcscd went away.
class TPcscReaders {
public:
    TPcscReaders() = default;
    ~TPcscReaders();
    TPcscReaders(const TPcscReaders&) = delete;
    TPcscReaders& operator=(const TPcscReaders&) = delete;

    // Waits up to `wait` for a card on the reader named `readerName` (its full name or the
    // start of it; empty: the first reader with a card) and connects it. Throws TCardFailure
    // naming the cause when none comes: pcscd not answering, no reader, the named reader
    // missing, no card.
    std::unique_ptr<TPcscCard> WaitForCard(const std::string& readerName,
                                           std::chrono::milliseconds wait);

    // The readers pcscd knows now; throws TCardFailure when pcscd does not answer.
    std::vector<std::string> ReaderNames();

    // Releases the context (the next call establishes it again).
    void Close();

private:
    bool Establish(std::string& problem);
    std::vector<std::string> List(LONG& result);

    SCARDCONTEXT context_ = 0;
    bool established_ = false;
};

// pcsc-lite's text for a result code.
std::string PcscResultText(LONG result);
