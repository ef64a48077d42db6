/*
 * Stores sealed member values on contactless cards through PC/SC storage card commands. Identify
 * must run first: it sets kind_ and uid_, on which the slot layout, the keys and the seal depend.
 * The card memory in use is split into two equal slots with generation numbers. Read takes the
 * newest slot that opens; Write fills the other slot and then clears the old one. On Classic cards
 * block access goes through sector authentication, whose state (loaded keys, open sector, key to
 * try first) lasts between calls. Failures are thrown as TCardFailure.
 */
#include "MemberCardAccessUnit.h"

#include <algorithm>

namespace {

// Sector 0 is left out because its first block holds the manufacturer's data. Sectors 1 to 15 have
// four blocks each on both the 1K and the 4K card, so one layout and the sector * 4 arithmetic fit
// both.
constexpr int FirstSector = 1;
constexpr int LastSector = 15;
// 15 sectors with 3 data blocks make 45 blocks: 22 for each slot and one unused.
constexpr int ClassicSlotBlocks = 22;
constexpr uint8_t KeyA = 0x60, KeyB = 0x61;
// The two keys have separate places in the reader, so changing between them needs no new loading.
constexpr uint8_t OurKeyNumber = 0x00, TransportKeyNumber = 0x01;
constexpr std::array<uint8_t, 6> TransportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t StatusOk = 0x9000;

// The page after the last user page. User pages start at 4, so an NTAG213 has pages 4 to 39.
// Classic kinds give 0 and must not be measured this way.
int UserPageEnd(TCardKind kind) {
    switch (kind) {
        case TCardKind::Ntag213:
            return 40;
        case TCardKind::Ntag215:
            return 130;
        case TCardKind::Ntag216:
            return 226;
        default:
            return 0;
    }
}

std::string StatusText(uint16_t status) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", status >> 8, status & 0xFF);
    return text;
}

}  // namespace

std::string Hex(const TBytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string CardKindName(TCardKind kind) {
    switch (kind) {
        case TCardKind::Classic1K:
            return "MIFARE Classic 1K";
        case TCardKind::Classic4K:
            return "MIFARE Classic 4K";
        case TCardKind::Ntag213:
            return "NTAG213";
        case TCardKind::Ntag215:
            return "NTAG215";
        case TCardKind::Ntag216:
            return "NTAG216";
    }
    return "?";
}

std::optional<uint16_t> StorageCardName(const TBytes& atr) {
    static const uint8_t prefix[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F,
                                     0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
    // The length is checked first, so neither the comparison nor atr[13] and atr[14] can read past
    // the end. Those two bytes are the card name, high byte first: 00 01 gives 0x0001, the Classic
    // 1K.
    if (atr.size() != 20 || !std::equal(std::begin(prefix), std::end(prefix), atr.begin()))
        return std::nullopt;
    return static_cast<uint16_t>(atr[13] << 8 | atr[14]);
}

// What one slot can take as plaintext. The division must match the halves SlotUnits makes: an
// NTAG213 has 36 pages, so 18 pages or 72 bytes per slot, less SlotOverhead. A Classic slot has
// 352 bytes, which is why the upper limit of 255 matters.
std::size_t SlotCapacity(TCardKind kind) {
    const std::size_t bytes = kind == TCardKind::Classic1K || kind == TCardKind::Classic4K
                                  ? ClassicSlotBlocks * 16
                                  : static_cast<std::size_t>(UserPageEnd(kind) - 4) / 2 * 4;
    return std::min<std::size_t>(bytes - SlotOverhead, 255);
}

TBytes SectorTrailer(const std::array<uint8_t, 6>& keyA, const std::array<uint8_t, 6>& keyB) {
    // C1 = 0000, C2 = 1111, C3 = 1111 (blocks 0..2 and the trailer: 0 1 1), each with its
    // inverted copy: byte 6 = ~C2 | ~C1, byte 7 = C1 | ~C3, byte 8 = C3 | C2.
    TBytes trailer(keyA.begin(), keyA.end());
    // With these access bits key B reads and writes the data blocks and can replace the trailer,
    // while key A can do neither. That is why sectors of ours are opened with key B. A trailer
    // whose inverted copies do not match locks its sector for good.
    trailer.insert(trailer.end(), {0x0F, 0x00, 0xFF, 0x69});
    trailer.insert(trailer.end(), keyB.begin(), keyB.end());
    return trailer;
}

TMemberCardAccess::TMemberCardAccess(TPcscCard& card, const TSecretBytes& siteKey)
    : card_(card), siteKey_(siteKey) {}

bool TMemberCardAccess::IsClassic() const {
    return kind_ == TCardKind::Classic1K || kind_ == TCardKind::Classic4K;
}

TApduResponse TMemberCardAccess::Command(const TBytes& apdu) { return card_.Transmit(apdu); }

void TMemberCardAccess::Identify() {
    // The UID first: a card that has just left (while pcscd still shows it and its ATR)
    // fails here as gone, not as a card of another kind.
    TApduResponse uid = Command({0xFF, 0xCA, 0x00, 0x00, 0x00});
    const auto name = StorageCardName(card_.Atr());
    if (!name || (*name != 0x0001 && *name != 0x0002 && *name != 0x0003))
        throw TCardFailure("a card of an unknown kind (ATR " + Hex(card_.Atr()) + ")");
    // Checked after the kind, so a card of an unknown kind is reported as such even when it also
    // gives no UID.
    if (uid.Status != StatusOk || (uid.Data.size() != 4 && uid.Data.size() != 7))
        throw TCardFailure("the card gives no UID (" + StatusText(uid.Status) + ")");
    uid_ = uid.Data;
    if (*name == 0x0001) {
        kind_ = TCardKind::Classic1K;
    } else if (*name == 0x0002) {
        kind_ = TCardKind::Classic4K;
    } else {
        // Page 3 is the capability container. 0xE1 marks it as valid, and its third byte is the
        // data size in units of 8 bytes: 0x12 is 18, so 144 bytes, the 36 user pages of an
        // NTAG213.
        const TApduResponse cc = Command({0xFF, 0xB0, 0x00, 0x03, 0x10});
        if (cc.Status != StatusOk || cc.Data.size() < 4 || cc.Data[0] != 0xE1)
            throw TCardFailure("an Ultralight-family card without a capability container");
        switch (cc.Data[2]) {
            case 0x12:
                kind_ = TCardKind::Ntag213;
                break;
            case 0x3E:
                kind_ = TCardKind::Ntag215;
                break;
            case 0x6D:
                kind_ = TCardKind::Ntag216;
                break;
            default:
                throw TCardFailure("an Ultralight-family card of an unknown size");
        }
    }
}

// The blocks or pages of one slot in ascending order, sector trailers left out. On a Classic card
// slot 0 runs from block 4 to block 32 and slot 1 from 33 to 61, so sector 8 belongs to both. On
// an NTAG213 they are pages 4 to 21 and 22 to 39. Changing this order makes cards already written
// unreadable.
std::vector<int> TMemberCardAccess::SlotUnits(int slot) const {
    std::vector<int> units;
    if (IsClassic()) {
        for (int sector = FirstSector; sector <= LastSector; ++sector)
            for (int block = 0; block < 3; ++block) units.push_back(sector * 4 + block);
        units.resize(2 * ClassicSlotBlocks);
    } else {
        for (int page = 4; page < UserPageEnd(kind_); ++page) units.push_back(page);
        units.resize(units.size() / 2 * 2);
    }
    const std::size_t half = units.size() / 2;
    return std::vector<int>(units.begin() + static_cast<std::ptrdiff_t>(slot * half),
                            units.begin() + static_cast<std::ptrdiff_t>((slot + 1) * half));
}

void TMemberCardAccess::LoadKeys() {
    if (keysLoaded_) return;
    // The key depends on the UID, so uid_ must be set before the first load.
    const std::array<uint8_t, 6> ours = ClassicKey(siteKey_, uid_, 'B');
    for (auto [number, key] :
         {std::pair{OurKeyNumber, ours}, std::pair{TransportKeyNumber, TransportKey}}) {
        TBytes apdu{0xFF, 0x82, 0x00, number, 0x06};
        apdu.reserve(apdu.size() + key.size());
        apdu.insert(apdu.end(), key.begin(), key.end());
        const TApduResponse loaded = Command(apdu);
        // The command holds the key, so it is zeroed before the status check, which may throw.
        std::fill(apdu.begin(), apdu.end(), 0);
        if (loaded.Status != StatusOk)
            throw TCardFailure("the reader does not take a key (" + StatusText(loaded.Status) +
                               ")");
    }
    // Set only once both keys are taken; after a failure the next call loads both again.
    keysLoaded_ = true;
}

bool TMemberCardAccess::Authenticate(int block, uint8_t keyType, uint8_t keyNumber) {
    // Forgotten before the command goes out, so that neither a refusal nor an exception leaves a
    // sector marked as open that no longer is.
    authenticatedSector_ = -1;
    const TApduResponse answer = Command({0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00,
                                          static_cast<uint8_t>(block), keyType, keyNumber});
    if (answer.Status != StatusOk) {
        // After a failed authentication the card answers nothing until it is selected again;
        // some readers forget their loaded keys with the reset.
        card_.Reset();
        keysLoaded_ = false;
        return false;
    }
    authenticatedSector_ = block / 4;
    return true;
}

// Each failed guess costs a reset of the card, so the key the sector before had is tried
// first: a blank card and one of ours then cost one failure at most.
TMemberCardAccess::TSectorKeys TMemberCardAccess::SectorKeys(int sector) {
    const int trailer = sector * 4 + 3;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Inside the loop because a failed Authenticate resets the card and clears keysLoaded_.
        LoadKeys();
        // The second attempt takes the opposite key: with transportFirst_ true, attempt 0 gives
        // transport and attempt 1 ours. A success stores its key as the first guess for the next
        // sector; a foreign sector leaves the guess as it was.
        const bool transport = transportFirst_ != (attempt == 1);
        if (Authenticate(trailer, transport ? KeyA : KeyB,
                         transport ? TransportKeyNumber : OurKeyNumber)) {
            transportFirst_ = transport;
            return transport ? TSectorKeys::Transport : TSectorKeys::Ours;
        }
    }
    return TSectorKeys::Foreign;
}

void TMemberCardAccess::AuthenticateOurs(int block) {
    // The card keeps one sector open at a time. Neighbouring blocks share it, so a run through a
    // slot authenticates once per sector instead of once per block.
    if (authenticatedSector_ == block / 4) return;
    switch (SectorKeys(block / 4)) {
        case TSectorKeys::Ours:
            return;
        case TSectorKeys::Transport:
            throw TCardFailure("a blank card: it holds no member data of this hotel");
        case TSectorKeys::Foreign:
            throw TCardFailure("a card with foreign keys (sector " + std::to_string(block / 4) +
                               "): written by someone else, refused");
    }
}

// Reads from the start of the slot until bytes are there, then cuts the surplus. On an NTAG213, 20
// bytes take two reads, at pages 4 and 8, and 32 bytes are cut to 20. If the slot ends first, the
// result is shorter than asked.
TBytes TMemberCardAccess::ReadUnits(int slot, std::size_t bytes) {
    const std::vector<int> units = SlotUnits(slot);
    TBytes data;
    for (std::size_t i = 0; i < units.size() && data.size() < bytes;) {
        if (IsClassic()) AuthenticateOurs(units[i]);
        const TApduResponse answer =
            Command({0xFF, 0xB0, 0x00, static_cast<uint8_t>(units[i]), 0x10});
        if (answer.Status != StatusOk || answer.Data.size() != 16)
            throw TCardFailure("the card refuses a read of block " + std::to_string(units[i]) +
                               " (" + StatusText(answer.Status) + ")");
        // A read returns 16 bytes: one Classic block or four pages. Slot 0 of an NTAG213 has 18
        // pages, so its last read, at index 16, takes two pages and drops the two that belong to
        // slot 1.
        const std::size_t take = IsClassic() ? 1 : std::min<std::size_t>(4, units.size() - i);
        data.insert(data.end(), answer.Data.begin(),
                    answer.Data.begin() + static_cast<std::ptrdiff_t>(take * UnitSize()));
        i += take;
    }
    data.resize(std::min(bytes, data.size()));
    return data;
}

// Writes from the start of the slot and fills the last unit with zeros: 20 bytes on a Classic card
// become two blocks, the second with 4 bytes of data and 12 zeros. Precondition: bytes fit into
// the slot, which Write ensures through SlotCapacity.
void TMemberCardAccess::WriteUnits(int slot, const TBytes& bytes) {
    const std::vector<int> units = SlotUnits(slot);
    const std::size_t size = UnitSize();
    for (std::size_t i = 0; i * size < bytes.size(); ++i) {
        if (IsClassic()) AuthenticateOurs(units[i]);
        TBytes apdu{0xFF, 0xD6, 0x00, static_cast<uint8_t>(units[i]), static_cast<uint8_t>(size)};
        for (std::size_t k = 0; k < size; ++k) {
            const std::size_t at = i * size + k;
            apdu.push_back(at < bytes.size() ? bytes[at] : 0);
        }
        const TApduResponse answer = Command(apdu);
        if (answer.Status != StatusOk)
            throw TCardFailure("the card refuses a write of block " + std::to_string(units[i]) +
                               " (" + StatusText(answer.Status) + ")");
    }
}

// The result has three forms: no Header (nothing usable), Header without Values (data that does
// not open for this channel), and both. Write chooses its target by this difference.
TMemberCardAccess::TSlotState TMemberCardAccess::ReadSlot(int slot, int32_t channel) {
    TSlotState state;
    const std::size_t first = IsClassic() ? 16 : 16;
    TBytes data = ReadUnits(slot, first);
    state.Header = SlotHeader(data);
    if (!state.Header) return state;
    const std::size_t room = SlotUnits(slot).size() * UnitSize();
    // A length beyond the slot cannot come from a whole write, so the slot counts as empty instead
    // of being read past its end.
    if (state.Header->Length > room) {
        state.Header.reset();
        return state;
    }
    // Starts again from the slot's first unit, because OpenSlot takes header and contents as one
    // run of bytes.
    if (state.Header->Length > data.size()) data = ReadUnits(slot, state.Header->Length);
    state.Values = OpenSlot(siteKey_, uid_, channel, data);
    return state;
}

TCardValues TMemberCardAccess::Read(int32_t channel) {
    TSlotState slots[2] = {};
    // The header of each slot first, then the newest one's rest.
    TBytes heads[2];
    for (int slot = 0; slot < 2; ++slot) {
        heads[slot] = ReadUnits(slot, 16);
        slots[slot].Header = SlotHeader(heads[slot]);
    }
    int order[2] = {0, 1};
    // Slot 1 goes first only if it has a header and slot 0 has none or an older one.
    if (slots[1].Header &&
        (!slots[0].Header || slots[1].Header->Generation > slots[0].Header->Generation))
        std::swap(order[0], order[1]);
    for (int slot : order) {
        if (!slots[slot].Header) continue;
        // When the newer slot does not open, the older one gets its turn. If a write of generation
        // 6 broke off halfway, its seal fails and generation 5 is handed out.
        if (auto values = ReadSlot(slot, channel).Values) return *values;
    }
    if (!slots[0].Header && !slots[1].Header)
        throw TCardFailure(
            "the card holds no member data (a blank card, or one of another system)");
    throw TCardFailure(
        "the seal of the card's data does not hold: written for another card, by "
        "another hotel's key, for another channel, or edited");
}

void TMemberCardAccess::Write(const TCardValues& values, int32_t channel) {
    const std::optional<TBytes> plaintext = PlaintextOf(values);
    // Checked before the first command of the write, so values that are too long leave the card
    // untouched.
    if (!plaintext || plaintext->size() > SlotCapacity(kind_))
        throw TCardFailure("the values are too long for a " + CardKindName(kind_) + " (at most " +
                           std::to_string(SlotCapacity(kind_)) +
                           " bytes with their 4 length bytes)");

    bool blank = false;
    if (IsClassic()) {
        std::vector<int> transport;
        // This first pass only sorts the sectors. A foreign one throws before any trailer is
        // changed, so no card is left with some sectors converted and others refused.
        for (int sector = FirstSector; sector <= LastSector; ++sector) {
            switch (SectorKeys(sector)) {
                case TSectorKeys::Ours:
                    break;
                case TSectorKeys::Transport:
                    transport.push_back(sector);
                    break;
                case TSectorKeys::Foreign:
                    throw TCardFailure("a card with foreign keys (sector " +
                                       std::to_string(sector) +
                                       "): written by someone else, refused");
            }
        }
        // One sector with transport keys is enough. Data is written only after all sectors have
        // our keys, so a card whose conversion broke off has mixed sectors and no data yet; this
        // run converts the rest and starts at slot 0.
        blank = !transport.empty();
        const TBytes trailer =
            SectorTrailer(ClassicKey(siteKey_, uid_, 'A'), ClassicKey(siteKey_, uid_, 'B'));
        for (int sector : transport) {
            LoadKeys();
            // The pass above left another sector open, so each one is authenticated again. Its
            // resets may also have dropped the keys, hence LoadKeys before it.
            if (!Authenticate(sector * 4 + 3, KeyA, TransportKeyNumber))
                throw TCardFailure("the card refuses its transport key (sector " +
                                   std::to_string(sector) + ")");
            TBytes apdu{0xFF, 0xD6, 0x00, static_cast<uint8_t>(sector * 4 + 3), 0x10};
            apdu.reserve(apdu.size() + trailer.size());
            apdu.insert(apdu.end(), trailer.begin(), trailer.end());
            const TApduResponse answer = Command(apdu);
            std::fill(apdu.begin(), apdu.end(), 0);
            // The sector was opened with the key just replaced, so the next access must
            // authenticate anew with ours.
            authenticatedSector_ = -1;
            if (answer.Status != StatusOk)
                throw TCardFailure("the card refuses its new keys (sector " +
                                   std::to_string(sector) + ", " + StatusText(answer.Status) + ")");
        }
    }

    // The new data goes where it overwrites neither the newest valid data of the channel
    // nor, for a card of another channel so far, the newer of its slots; the other slot is
    // cleared once the new one stands, so that a whole write leaves one slot only.
    int target = 0;
    uint32_t generation = 1;
    bool otherHasData = false;
    if (!blank) {
        // Both slots are opened with this channel, because the choice below needs to know which
        // data is valid and not just which headers exist.
        TSlotState slots[2] = {ReadSlot(0, channel), ReadSlot(1, channel)};
        int newest = -1;
        for (int slot = 0; slot < 2; ++slot)
            if (slots[slot].Values &&
                (newest < 0 || slots[slot].Header->Generation > slots[newest].Header->Generation))
                newest = slot;
        if (newest >= 0) {
            // With generation 7 valid in slot 0, the new data goes to slot 1 as generation 8, so
            // Read prefers it as soon as it is complete.
            target = 1 - newest;
            generation = slots[newest].Header->Generation + 1;
        } else if (slots[0].Header && (!slots[1].Header ||
                                       slots[0].Header->Generation > slots[1].Header->Generation)) {
            // Nothing opens for this channel, so the headers alone decide and the generation stays
            // 1. Should the clearing below not happen, Read may try the other slot first, but it
            // does not open for this channel and the new one follows.
            target = 1;
        }
        otherHasData = slots[1 - target].Header.has_value();
    }
    // The order matters: until this write is complete, the other slot still holds the previous
    // data, and clearing it first would leave a moment with no valid data at all.
    WriteUnits(target, SealSlot(siteKey_, uid_, channel, generation, *plaintext));
    // One unit of zeros covers the start of the slot, where the header begins; the bytes after it
    // stay on the card.
    if (otherHasData) WriteUnits(1 - target, TBytes(UnitSize(), 0));
}
