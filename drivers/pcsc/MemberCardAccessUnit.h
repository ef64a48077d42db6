#pragma once
// A member card on the reader: what kind it is, its UID, and the sealed member data on it.
//
// Layout (both slots of the same size; the newest slot whose seal holds is the card's):
// - MIFARE Classic 1K and 4K: sectors 1 to 15, data blocks 0 to 2 of each (45 blocks);
//   slot 0 the first 22 of them, slot 1 the next 22. Sector 0 (the maker's block) is never
//   written. Each sector's trailer gets the card's own keys A and B and the access bits
//   0F 00 FF (data blocks and trailer: C1 C2 C3 = 0 1 1, so read and write with key B only,
//   key A only reads the access bits, key B is never readable) with 69 as the user byte.
// - NTAG213/215/216: the user pages (4..39, 4..129, 4..225), slot 0 the first half of
//   them, slot 1 the second; the capability container (page 3) stays as it is.
// A write goes into the slot that does not hold the newest valid data, with the next
// generation, so a write cut short leaves the old values readable.
//
// Works on one connected card for one operation; not thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MemberCardSealUnit.h"
#include "PcscReaderUnit.h"

enum class TCardKind { Classic1K, Classic4K, Ntag213, Ntag215, Ntag216 };

// The name of a kind for the operator ("MIFARE Classic 1K", "NTAG215").
std::string CardKindName(TCardKind kind);
// Bytes as upper-case hexadecimal digits, for the operator (a UID, an ATR).
std::string Hex(const TBytes& bytes);

// What an ATR says: a PC/SC storage card's card name (0x0001 Classic 1K, 0x0002 Classic 4K,
// 0x0003 Ultralight family), nothing for any other card.
std::optional<uint16_t> StorageCardName(const TBytes& atr);

// The most plaintext bytes a slot of the kind holds (PlaintextOf's result, length bytes
// included).
std::size_t SlotCapacity(TCardKind kind);

// The sector trailer the driver writes: keys A and B and the access bits above.
TBytes SectorTrailer(const std::array<uint8_t, 6>& keyA, const std::array<uint8_t, 6>& keyB);

class TMemberCardAccess {
public:
    // card and siteKey outlive this object.
    TMemberCardAccess(TPcscCard& card, const TSecretBytes& siteKey);

    // Reads the UID and tells the kind (ATR, then the capability container of an
    // Ultralight-family card). TCardFailure for a card of another kind.
    void Identify();
    TCardKind Kind() const { return kind_; }
    const TBytes& Uid() const { return uid_; }

    // The member data of the channel. TCardFailure when there is none that this hotel
    // wrote onto this card (blank card, foreign keys, a seal that does not hold).
    TCardValues Read(int32_t channel);

    // Writes the values for the channel. TCardFailure when the card cannot take them (too
    // long: before anything is written; foreign keys; the card gone).
    void Write(const TCardValues& values, int32_t channel);

private:
    enum class TSectorKeys { Ours, Transport, Foreign };
    bool IsClassic() const;
    std::vector<int> SlotUnits(int slot) const;
    std::size_t UnitSize() const { return IsClassic() ? 16 : 4; }
    TApduResponse Command(const TBytes& apdu);
    void LoadKeys();
    bool Authenticate(int block, uint8_t keyType, uint8_t keyNumber);
    TSectorKeys SectorKeys(int sector);
    void AuthenticateOurs(int block);
    TBytes ReadUnits(int slot, std::size_t bytes);
    void WriteUnits(int slot, const TBytes& bytes);
    struct TSlotState {
        std::optional<TSlotHeader> Header;
        std::optional<TCardValues> Values;
    };
    TSlotState ReadSlot(int slot, int32_t channel);

    TPcscCard& card_;
    const TSecretBytes& siteKey_;
    TCardKind kind_ = TCardKind::Classic1K;
    TBytes uid_;
    bool keysLoaded_ = false;
    bool transportFirst_ = false;  // the last sector asked had the transport key
    int authenticatedSector_ = -1;
};
