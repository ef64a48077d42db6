#pragma once
// The settings of the PC/SC member card driver, MemberPcsc.ini next to the program:
//   [Reader] Name=         the reader to use (its name as pcscd lists it, or the start of it);
//                          empty: the first reader with a card on it
//   [Reader] WaitSeconds=  how long a read or write waits for a card (default 10, 1..600)
//   [Card]   SiteKey=      the hotel's site key, 64 hex digits (openssl rand -hex 32)
// The file must be readable by its owner only (mode 0600 or stricter), since it holds the
// site key. Read once when the driver starts.

#include <optional>
#include <string>

#include "MemberCardSealUnit.h"

struct TPcscSettings {
    std::string ReaderName;
    int WaitSeconds = 10;
    std::optional<TSecretBytes> SiteKey;
    // Why there is no usable site key (empty when there is one): for the operator, never
    // showing the key.
    std::string SiteKeyProblem;
};

inline constexpr const char* PcscSettingsFileName = "MemberPcsc.ini";

// Reads the settings from `path`. A missing or unreadable file, one that others may read,
// or a key that is not 64 hex digits leave SiteKey empty with the reason in SiteKeyProblem.
TPcscSettings LoadPcscSettings(const std::string& path);
