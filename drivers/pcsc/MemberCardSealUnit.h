#pragma once
// The secrets of the PC/SC member card driver: the hotel's site key, the MIFARE Classic
// sector keys derived from it for one card, and the seal over a card's payload.
//
// Key derivation, all from the 32-byte site key S:
// - Classic keys: M = HMAC-SHA256(S, "VorskPolice member card / MIFARE Classic keys")[0..15];
//   the key of type T ('A' or 'B') of a card with UID u is the first 6 bytes of
//   AES-128-CMAC(M, 0x01 || u || T || "VorskPolice"), the AES-128 diversification with a
//   diversification input longer than one block, so that no padding choice arises.
// - Payload key of channel c: HMAC-SHA256(S, "VorskPolice member card / payload" || c as
//   32-bit big-endian), an AES-256 key.
// A slot on the card: 'V', generation (4 bytes big-endian), plaintext length (1 byte), nonce
// (12 random bytes), AES-256-GCM ciphertext, tag (16 bytes); the associated data is
// "VPMC" || UID length || UID || channel (4 bytes big-endian) || the slot's first 6 bytes.
// Pure functions but for the nonce (OpenSSL's RAND_bytes); thread-safe. Secrets live in
// TSecretBytes, wiped when released; nothing here logs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<uint8_t>;

// Bytes wiped (OPENSSL_cleanse) when released.
class TSecretBytes {
public:
    TSecretBytes() = default;
    explicit TSecretBytes(TBytes bytes) : bytes_(std::move(bytes)) {}
    ~TSecretBytes();
    TSecretBytes(const TSecretBytes&) = default;
    TSecretBytes& operator=(const TSecretBytes&) = default;
    const TBytes& Bytes() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }

private:
    TBytes bytes_;
};

// The site key from its settings text: exactly 64 hex digits (blanks around allowed), not
// all zeros. Nothing when the text is no usable key.
std::optional<TSecretBytes> ParseSiteKey(std::string_view text);

// The 6-byte MIFARE Classic key of type 'A' or 'B' for the card with this UID.
std::array<uint8_t, 6> ClassicKey(const TSecretBytes& siteKey, const TBytes& uid, char keyType);

// The values a member card carries, code-page text as the host passes them.
struct TCardValues {
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
};

// What a slot adds to its plaintext, and the plaintext of values (each text with a length
// byte in front): a text of more than 255 bytes has no plaintext.
inline constexpr std::size_t SlotOverhead = 6 + 12 + 16;
std::optional<TBytes> PlaintextOf(const TCardValues& values);

// A sealed slot of generation `generation` for the card `uid` and `channel`.
TBytes SealSlot(const TSecretBytes& siteKey, const TBytes& uid, int32_t channel,
                uint32_t generation, const TBytes& plaintext);

// The header of a slot: its generation and its whole length in bytes; nothing when the
// bytes are no slot of ours (a blank or foreign area).
struct TSlotHeader {
    uint32_t Generation = 0;
    std::size_t Length = 0;
};
std::optional<TSlotHeader> SlotHeader(const TBytes& firstBytes);

// The values of a whole slot whose seal holds for this card and channel; nothing when it
// does not (another card, another hotel, another channel, an edited or torn slot).
std::optional<TCardValues> OpenSlot(const TSecretBytes& siteKey, const TBytes& uid, int32_t channel,
                                    const TBytes& slot);
