#pragma once
// The simulated reader's settings: one reading of VorskSim.ini. The rules of reading are
// stated in Vorsk.h; this module applies them.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Vorsk.h"

struct TVorskSim {
    bool ReaderAttached = false;  // false: no usable file; every other field is then unused
    int32_t OpenResult = VORSK_SUCCESS;
    int32_t VerifyResult = VORSK_SUCCESS;
    int32_t ReadResult = VORSK_SUCCESS;
    int ReadDelayMs = 0;  // 0..MaxReadDelayMs

    // [Card] values as written: UTF-8 bytes, comment removed, trimmed, not yet checked.
    std::string Name;
    std::string Sex;
    std::string Nation;
    std::string Birth;
    std::string Address;
    std::string IdNumber;
    std::string Issuer;
    std::string ValidFrom;
    std::string ValidTo;
    std::string PhotoPath;  // empty, or the Photo value resolved against the file's folder
};

inline constexpr int MaxReadDelayMs = 60000;
inline constexpr std::size_t MaxVorskSimBytes = 1 << 20;

// The file to read: VORSK_SIM_INI when set and not empty, else VorskSim.ini in the program
// folder.
std::string VorskSimPath();

// Reads the file at path; a file that cannot be used gives a reader that is not attached.
TVorskSim LoadVorskSim(const std::string& path);

// The settings of one file as last read, read again only when the file may have changed.
// Not thread-safe: its owner serialises the calls.
class TVorskSimFile {
public:
    // The settings of the file at path, as LoadVorskSim gives them. The last reading is
    // used again when it was of the same path and the file is still the same one, of the
    // same size and times of change, and had last changed at least a second before it was
    // read (a file changed within the same tick of the file system's clock as the reading
    // could change again without changing its times). Otherwise the file is read afresh.
    const TVorskSim& Load(const std::string& path);

private:
    std::string path_;
    bool reusable_ = false;
    struct stat status_ {};
    TVorskSim sim_;
};

// The settings of the file's text; folder (ending in "/", or empty) resolves a relative
// Photo path. Always an attached reader.
TVorskSim ParseVorskSim(std::string_view text, std::string_view folder);
