#pragma once
// The administrator password: its stored form, hashing and comparison, and the
// installation's default.
//
// Stored form: either a hash line
//     pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>
// (PBKDF2-HMAC-SHA256 of the password's code-page bytes, salt of 16 to 64 bytes, 32-byte hash,
// standard base64 with padding), or any other text, which is a plain password left by an
// earlier installation and compared as text. A line that looks like a hash but does not parse
// is plain text. All functions are thread-safe; passwords are code-page text.

#include <optional>
#include <string>
#include <string_view>

// Removes characters with codes 0..32 at both ends.
std::string TrimPassword(std::string_view text);

// The stored hash line of a password (fresh 16-byte salt each call, PasswordIterations
// rounds). The password is hashed as given; callers trim it first. Throws std::runtime_error
// when the random source or the hash fails.
std::string HashPassword(std::string_view password);

bool IsPasswordHash(std::string_view stored);

// True when the entered (already trimmed) password matches the stored form (hash or plain
// legacy). Exact, case-sensitive; compared in constant time for a given length.
bool PasswordMatches(std::string_view stored, std::string_view entered);

// The installation's default administrator password in stored form: the "DefaultPassword" key
// of section "Install" in Install.ini in the given folder (ending in "/"), or "" (the empty
// password, plain) when there is none; UnreadableDefaultPassword when Install.ini exists but
// cannot be read (another user's file, a folder closed to this user).
std::string InstallationDefaultPassword(const std::string& folder);

// The stored form that stands for a default that could not be read. No entered password
// matches it: nothing opens while the installation's default is unknown.
extern const std::string UnreadableDefaultPassword;

// Why Install.ini in folder exists but cannot be read (the system's error text, UTF-8);
// nothing when it can be read or there is none.
std::optional<std::string> InstallIniReadError(const std::string& folder);

// Stores the hash of the trimmed password as the installation default in
// folder + "Install.ini" (written like Option.ini: the old file is replaced whole, other lines
// kept). Throws std::runtime_error("Unable to write to <path>") on failure, and
// std::invalid_argument when the trimmed password is empty: a default nobody can mistype is
// never stored by accident.
void StoreInstallationDefaultPassword(const std::string& folder, std::string_view password);

// Rounds of every new hash; stored hashes keep the count they were made with.
constexpr int PasswordIterations = 600'000;
