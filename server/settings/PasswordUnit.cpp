/*
 * Turns passwords into salted PBKDF2 lines, checks entered ones against stored text, and keeps the
 * installation's default in Install.ini. A stored text is parsed first: a valid hash line supplies
 * the salt and count for hashing the entry, and other text is compared directly. The default's
 * value and the reason it cannot be read come from one lookup helper, so both agree on what counts
 * as a missing file.
 */
#include "PasswordUnit.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "IniFileUnit.h"

namespace {

constexpr std::string_view HashPrefix = "pbkdf2-sha256$";
constexpr size_t SaltLength = 16;
constexpr size_t MinSaltLength = 16;
constexpr size_t MaxSaltLength = 64;
constexpr size_t HashLength = 32;
// A hand-edited count beyond this would hold the window for minutes; such a line is not ours.
constexpr long MaxIterations = 10'000'000;

using THash = std::array<unsigned char, HashLength>;

std::string Base64Encode(const unsigned char* bytes, size_t length) {
    // Four characters for each started group of three bytes: 16 bytes give 24, 32 give 44.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string text(4 * ((length + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                  static_cast<int>(length));
    text.resize(static_cast<size_t>(written));
    return text;
}

// Strict: only the canonical padded form that Base64Encode writes is accepted.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4 * MaxSaltLength)
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (decoded < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: 24 characters ending in "==" decode to 18, and
    // taking off 2 leaves the 16 of the salt.
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<size_t>(decoded) - padding);
    // Encoding again catches what the decoder tolerates, such as blanks around the text or stray
    // bits in the last character.
    if (Base64Encode(bytes.data(), bytes.size()) != text) return std::nullopt;
    return bytes;
}

struct TPasswordHash {
    int Iterations = 0;
    std::vector<unsigned char> Salt;
    std::vector<unsigned char> Hash;
};

std::optional<TPasswordHash> ParsePasswordHash(std::string_view stored) {
    if (!stored.starts_with(HashPrefix)) return std::nullopt;
    stored.remove_prefix(HashPrefix.size());

    size_t dollar = stored.find('$');
    // Eight digits at most keep the sum below 100,000,000, so it cannot overflow even a 32-bit
    // long before the range check.
    if (dollar == std::string_view::npos || dollar == 0 || dollar > 8) return std::nullopt;
    long iterations = 0;
    for (char c : stored.substr(0, dollar)) {
        if (c < '0' || c > '9') return std::nullopt;
        iterations = iterations * 10 + (c - '0');
    }
    if (iterations < 1 || iterations > MaxIterations) return std::nullopt;
    stored.remove_prefix(dollar + 1);

    dollar = stored.find('$');
    if (dollar == std::string_view::npos) return std::nullopt;
    auto salt = Base64Decode(stored.substr(0, dollar));
    // A further "$" would end up in this part and make the decoding fail, as it is no base64
    // character.
    auto hash = Base64Decode(stored.substr(dollar + 1));
    if (!salt || salt->size() < MinSaltLength || salt->size() > MaxSaltLength || !hash ||
        hash->size() != HashLength)
        return std::nullopt;
    return TPasswordHash{static_cast<int>(iterations), std::move(*salt), std::move(*hash)};
}

THash Pbkdf2(std::string_view password, const std::vector<unsigned char>& salt, int iterations) {
    THash hash{};
    // A failure must throw: returning the zero-filled array would pass it off as a real hash.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1)
        throw std::runtime_error("Password hashing failed");
    return hash;
}

bool IsTrimmedAway(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string TrimPassword(std::string_view text) {
    while (!text.empty() && IsTrimmedAway(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsTrimmedAway(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string HashPassword(std::string_view password) {
    std::vector<unsigned char> salt(SaltLength);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("No random bytes for the password salt");
    const THash hash = Pbkdf2(password, salt, PasswordIterations);
    // The count is stored in the line, so changing PasswordIterations leaves older lines
    // verifiable.
    return std::string(HashPrefix) + std::to_string(PasswordIterations) + "$" +
           Base64Encode(salt.data(), salt.size()) + "$" + Base64Encode(hash.data(), hash.size());
}

bool IsPasswordHash(std::string_view stored) { return ParsePasswordHash(stored).has_value(); }

// The first byte, code 1, is one that TrimPassword strips, so no trimmed entry can equal this
// text.
const std::string UnreadableDefaultPassword = "\x01(Install.ini cannot be read)";

bool PasswordMatches(std::string_view stored, std::string_view entered) {
    // Must come before the plain comparison, which would otherwise treat the marker as a password.
    if (stored == UnreadableDefaultPassword) return false;
    if (auto parsed = ParsePasswordHash(stored)) {
        const THash hash = Pbkdf2(entered, parsed->Salt, parsed->Iterations);
        // Parsing has already ensured that the stored hash holds HashLength bytes, so the
        // comparison stays in bounds.
        return CRYPTO_memcmp(hash.data(), parsed->Hash.data(), HashLength) == 0;
    }
    // The sizes are compared first because the byte comparison reads stored.size() bytes from both
    // texts.
    return stored.size() == entered.size() &&
           CRYPTO_memcmp(stored.data(), entered.data(), stored.size()) == 0;
}

namespace {

TIniLookup LookUpDefault(const std::string& folder) {
    TIniLookup found = TIniFile(folder + "Install.ini").Lookup("Install", "DefaultPassword");
    // A path that names no file (its folder is none) is no file, not an unreadable one.
    if (found.Source == TIniSource::Unreadable && (found.Error == ENOENT || found.Error == ENOTDIR))
        found.Source = TIniSource::NoFile;
    return found;
}

}  // namespace

std::string InstallationDefaultPassword(const std::string& folder) {
    const TIniLookup found = LookUpDefault(folder);
    switch (found.Source) {
        case TIniSource::Key:
            return found.Value;
        case TIniSource::Unreadable:
            return UnreadableDefaultPassword;
        // No file, no section and no key all mean that no default was set.
        default:
            return "";
    }
}

std::optional<std::string> InstallIniReadError(const std::string& folder) {
    const TIniLookup found = LookUpDefault(folder);
    if (found.Source != TIniSource::Unreadable) return std::nullopt;
    return std::error_code(found.Error, std::generic_category()).message();
}

void StoreInstallationDefaultPassword(const std::string& folder, std::string_view password) {
    // Entries are trimmed before they are matched, so the hash must be of the trimmed text too: "
    // abc " is stored as the hash of "abc".
    const std::string trimmed = TrimPassword(password);
    if (trimmed.empty())
        throw std::invalid_argument(
            "an empty default administrator password is not stored; give one with at least one "
            "character");
    // Base64 padding in the value survives reading back, since a value starts after the first "="
    // of its line. The line is 90 bytes with a six-digit count, well below MaxValueLength.
    TIniFile(folder + "Install.ini")
        .WriteString("Install", "DefaultPassword", HashPassword(trimmed));
}
