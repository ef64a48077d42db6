/*
 * Turns the site key into the keys of one card and seals or opens a slot of member data with them.
 * For a write, PlaintextOf packs the four texts and SealSlot puts a header and nonce in front,
 * encrypts them and appends the tag. For a read, SlotHeader tells from the first six bytes how
 * much to fetch, and OpenSlot checks the seal before it unpacks the texts. Both directions build
 * their key with PayloadKey and their associated data with AssociatedData, so a change in either
 * makes slots sealed earlier unreadable. ClassicKey stands apart and serves the sector keys only.
 */
#include "MemberCardSealUnit.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

// The labels are input to the key derivation: the two HMAC labels keep sector keys and payload
// keys apart though both come from the same site key. Changing a single character gives other
// keys, and cards already written no longer open.
constexpr std::string_view ClassicLabel = "VorskPolice member card / MIFARE Classic keys";
constexpr std::string_view PayloadLabel = "VorskPolice member card / payload";
constexpr std::string_view DiversificationLabel = "VorskPolice";
constexpr uint8_t SlotMagic = 'V';

// Writes the highest byte first, whatever the machine's own byte order: 258 is appended as 00 00
// 01 02. SlotHeader reads the generation back in the same order.
void PutBigEndian(TBytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

TSecretBytes Hmac(const TSecretBytes& key, const TBytes& message) {
    // The buffer has room for the largest digest OpenSSL knows and is cut to the 32 bytes SHA-256
    // wrote, then moved into the wiping holder without a further copy.
    TBytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.Bytes().data(), static_cast<int>(key.Bytes().size()), message.data(),
             message.size(), out.data(), &length) == nullptr)
        throw std::runtime_error("HMAC-SHA256 failed");
    out.resize(length);
    return TSecretBytes(std::move(out));
}

TBytes Label(std::string_view label) { return TBytes(label.begin(), label.end()); }

// The channel goes into the message as four bytes, so each channel gets its own key; a negative
// one wraps, -1 becoming FF FF FF FF.
TSecretBytes PayloadKey(const TSecretBytes& siteKey, int32_t channel) {
    TBytes message = Label(PayloadLabel);
    PutBigEndian(message, static_cast<uint32_t>(channel));
    return Hmac(siteKey, message);
}

// Binds a slot to its card, channel and header: the tag only holds if these bytes are the same at
// opening. The UID's length byte keeps UIDs of different lengths from running into the channel
// bytes. A 4-byte UID gives 5 + 4 + 4 + 6 = 19 bytes. `header` must point at six readable bytes.
TBytes AssociatedData(const TBytes& uid, int32_t channel, const uint8_t* header) {
    TBytes aad{'V', 'P', 'M', 'C', static_cast<uint8_t>(uid.size())};
    aad.reserve(aad.size() + uid.size() + 4 + 6);
    aad.insert(aad.end(), uid.begin(), uid.end());
    PutBigEndian(aad, static_cast<uint32_t>(channel));
    aad.insert(aad.end(), header, header + 6);
    return aad;
}

struct TCipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using TCipher = std::unique_ptr<EVP_CIPHER_CTX, TCipherFree>;

}  // namespace

TSecretBytes::~TSecretBytes() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Trims every byte up to the blank at both ends, so tabs and a line end go too. The cast to
// unsigned char matters where char is signed: bytes from 0x80 up would otherwise be negative and
// be trimmed as blanks.
std::optional<TSecretBytes> ParseSiteKey(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    if (text.size() != 64) return std::nullopt;
    TBytes key;
    bool anySet = false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Two digits make one byte, the first being the high half: "4f" gives 4 << 4 | 15 = 79.
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            // `key` is still a plain vector here, which does not wipe itself, so the bytes parsed
            // before the bad digit are cleared by hand.
            OPENSSL_cleanse(key.data(), key.size());
            return std::nullopt;
        }
        key.push_back(static_cast<uint8_t>(high << 4 | low));
        anySet = anySet || key.back() != 0;
    }
    if (!anySet) return std::nullopt;
    return TSecretBytes(std::move(key));
}

// Derives in two steps: an HMAC of the site key gives a master key common to the cards, and a CMAC
// over the UID and key type makes it this card's. With a 4-byte UID the input is 1 + 4 + 1 + 11 =
// 17 bytes, one more than an AES block.
std::array<uint8_t, 6> ClassicKey(const TSecretBytes& siteKey, const TBytes& uid, char keyType) {
    const TSecretBytes master = Hmac(siteKey, Label(ClassicLabel));
    TBytes input{0x01};
    input.insert(input.end(), uid.begin(), uid.end());
    input.push_back(static_cast<uint8_t>(keyType));
    input.insert(input.end(), DiversificationLabel.begin(), DiversificationLabel.end());

    // A failed fetch leaves `mac` null and then `context` null too, so the single condition below
    // catches both. `context` is declared after `mac` and is therefore freed before it.
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr),
                                                          &EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(
        mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, &EVP_MAC_CTX_free);
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", cipher, 0),
                           OSSL_PARAM_construct_end()};
    uint8_t out[16];
    std::size_t length = 0;
    // AES-128 takes a 16-byte key, so only the first half of the 32-byte HMAC is used.
    if (!context || EVP_MAC_init(context.get(), master.Bytes().data(), 16, params) != 1 ||
        EVP_MAC_update(context.get(), input.data(), input.size()) != 1 ||
        EVP_MAC_final(context.get(), out, &length, sizeof out) != 1 || length != 16)
        throw std::runtime_error("AES-CMAC failed");
    std::array<uint8_t, 6> key{};
    std::copy(out, out + 6, key.begin());
    OPENSSL_cleanse(out, sizeof out);
    return key;
}

// Packs each text behind its length byte, in the order OpenSlot unpacks them. CardNo "1001" with
// the other texts empty gives 04 31 30 30 31 00 00 00, eight bytes.
std::optional<TBytes> PlaintextOf(const TCardValues& values) {
    TBytes plaintext;
    for (const std::string* text :
         {&values.CardNo, &values.Password, &values.ExpireDate, &values.GuestName}) {
        if (text->size() > 255) return std::nullopt;
        plaintext.push_back(static_cast<uint8_t>(text->size()));
        plaintext.insert(plaintext.end(), text->begin(), text->end());
    }
    // The slot header has one byte for the whole length, so the four length bytes leave at most
    // 251 bytes for the texts together.
    if (plaintext.size() > 255) return std::nullopt;
    return plaintext;
}

// The plaintext must have at most 255 bytes, which PlaintextOf ensures, as its size is cast to the
// one length byte. Eight bytes of plaintext make a slot of 34 + 8 = 42 bytes.
TBytes SealSlot(const TSecretBytes& siteKey, const TBytes& uid, int32_t channel,
                uint32_t generation, const TBytes& plaintext) {
    TBytes slot{SlotMagic};
    PutBigEndian(slot, generation);
    slot.push_back(static_cast<uint8_t>(plaintext.size()));
    // The payload key depends on site and channel only, so many cards and generations share it.
    // GCM must not see the same nonce twice under one key, hence a new random one for every seal,
    // and no slot at all when the generator fails.
    uint8_t nonce[12];
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw std::runtime_error("no random nonce");
    slot.insert(slot.end(), nonce, nonce + sizeof nonce);
    const TBytes aad = AssociatedData(uid, channel, slot.data());
    const TSecretBytes key = PayloadKey(siteKey, channel);

    TCipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    TBytes ciphertext(plaintext.size() + 16);
    // The first update has no output buffer and so feeds the associated data, which must come
    // before the plaintext. GCM does not pad: the ciphertext is as long as the plaintext, and the
    // tag lands right behind it.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.Bytes().data(), nonce) !=
            1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, aad.data(),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), ciphertext.data(), &length, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), ciphertext.data() + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16,
                            ciphertext.data() + plaintext.size()) != 1)
        throw std::runtime_error("AES-256-GCM failed");
    slot.insert(slot.end(), ciphertext.begin(), ciphertext.end());
    return slot;
}

// Needs only the first six bytes, so the length is known before the rest is fetched. A header
// found here proves nothing yet, since only OpenSlot checks the tag.
std::optional<TSlotHeader> SlotHeader(const TBytes& firstBytes) {
    if (firstBytes.size() < 6 || firstBytes[0] != SlotMagic) return std::nullopt;
    TSlotHeader header;
    header.Generation = static_cast<uint32_t>(firstBytes[1]) << 24 |
                        static_cast<uint32_t>(firstBytes[2]) << 16 |
                        static_cast<uint32_t>(firstBytes[3]) << 8 | firstBytes[4];
    header.Length = SlotOverhead + firstBytes[5];
    return header;
}

// Accepts a buffer longer than the slot and ignores what follows, but not a shorter one; the
// nonce, ciphertext and tag pointers below rely on that check.
std::optional<TCardValues> OpenSlot(const TSecretBytes& siteKey, const TBytes& uid, int32_t channel,
                                    const TBytes& slot) {
    const auto header = SlotHeader(slot);
    if (!header || slot.size() < header->Length) return std::nullopt;
    const std::size_t plainLength = header->Length - SlotOverhead;
    const uint8_t* nonce = slot.data() + 6;
    const uint8_t* ciphertext = nonce + 12;
    const uint8_t* tag = ciphertext + plainLength;
    const TBytes aad = AssociatedData(uid, channel, slot.data());
    const TSecretBytes key = PayloadKey(siteKey, channel);

    TCipher context(EVP_CIPHER_CTX_new());
    // The decrypted bytes sit in a wiping holder, so they are cleared on every way out, also when
    // the tag does not hold.
    TSecretBytes plaintext(TBytes(plainLength + 16));
    int length = 0;
    auto* out = const_cast<uint8_t*>(plaintext.Bytes().data());
    // The tag has to be set before the final call, which compares it and fails on a mismatch.
    // Decrypted bytes are not looked at until that call has succeeded.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.Bytes().data(), nonce) !=
            1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length, aad.data(),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &length, ciphertext, static_cast<int>(plainLength)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(tag)) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1)
        return std::nullopt;

    TCardValues values;
    std::size_t at = 0;
    for (std::string* text :
         {&values.CardNo, &values.Password, &values.ExpireDate, &values.GuestName}) {
        // Each length must stay inside the plaintext and the four texts must use it up exactly.
        // For the eight bytes 04 31 30 30 31 00 00 00, `at` goes 0, 5, 6, 7, 8.
        if (at >= plainLength) return std::nullopt;
        const std::size_t size = out[at++];
        if (at + size > plainLength) return std::nullopt;
        text->assign(reinterpret_cast<const char*>(out + at), size);
        at += size;
    }
    if (at != plainLength) return std::nullopt;
    return values;
}
