/*
 * Turns the text of an INI file into the settings of a simulated card reader. A loader reads the
 * whole file under a size limit, cuts the folder from its path and hands both to the one parser.
 * LoadVorskSim does this on every call, while TVorskSimFile keeps its last result with the file's
 * stat data and compares that data first. Both give a default TVorskSim, with ReaderAttached
 * false, when the file cannot be read.
 */
#include "VorskSimUnit.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

#include "FileBytesUnit.h"
#include "IniTextUnit.h"
#include "ProgramFolderUnit.h"

namespace {

int32_t ResultSetting(const TIniValues& values, std::string_view key) {
    // A missing key means success, but a value that is not a number becomes a device error, so a
    // typing mistake shows up as a failed command.
    auto value = Find(values, "reader", key);
    if (!value) return VORSK_SUCCESS;
    return ParseNumber<int32_t>(*value).value_or(VORSK_DEVICE_ERROR);
}

std::string CardSetting(const TIniValues& values, std::string_view key) {
    return std::string(Find(values, "card", key).value_or(std::string_view()));
}

}  // namespace

std::string VorskSimPath() {
    const char* path = std::getenv("VORSK_SIM_INI");
    if (path != nullptr && *path != '\0') return path;
    return ProgramFile("VorskSim.ini");
}

TVorskSim LoadVorskSim(const std::string& path) {
    auto text = ReadSmallFile(path, MaxVorskSimBytes);
    if (!text) return {};
    // The slash stays in folder: "/opt/x/VorskSim.ini" gives "/opt/x/", so a photo "a.bmp" becomes
    // "/opt/x/a.bmp".
    std::size_t slash = path.rfind('/');
    std::string_view folder = slash == std::string::npos
                                  ? std::string_view()
                                  : std::string_view(path).substr(0, slash + 1);
    return ParseVorskSim(*text, folder);
}

namespace {

bool SameTime(const timespec& left, const timespec& right) {
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

bool SameFile(const struct stat& left, const struct stat& right) {
    // A file replaced by renaming differs in inode; st_ctim also moves when a program sets the
    // modification time back.
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino &&
           left.st_size == right.st_size && SameTime(left.st_mtim, right.st_mtim) &&
           SameTime(left.st_ctim, right.st_ctim);
}

}  // namespace

const TVorskSim& TVorskSimFile::Load(const std::string& path) {
    struct stat now {};
    if (reusable_ && path == path_ && ::stat(path.c_str(), &now) == 0 && SameFile(now, status_))
        return sim_;

    // Taken before the read, so a change made during the read cannot seem older than it.
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    // Cleared first, so after a failed read the next call tries again.
    reusable_ = false;
    path_ = path;
    auto text = ReadSmallFile(path, MaxVorskSimBytes, &status_);
    if (!text) {
        sim_ = TVorskSim();
        return sim_;
    }
    std::size_t slash = path.rfind('/');
    std::string_view folder = slash == std::string::npos
                                  ? std::string_view()
                                  : std::string_view(path).substr(0, slash + 1);
    sim_ = ParseVorskSim(*text, folder);
    // A change at 10.9 s read at 11.2 s is one whole second apart, but 0.2 is below 0.9, so it is
    // not reusable; read at 11.95 s it is.
    reusable_ =
        readAt.tv_sec - status_.st_ctim.tv_sec >= 2 ||
        (readAt.tv_sec - status_.st_ctim.tv_sec == 1 && readAt.tv_nsec >= status_.st_ctim.tv_nsec);
    return sim_;
}

TVorskSim ParseVorskSim(std::string_view text, std::string_view folder) {
    TIniValues values = ParseIni(text);
    TVorskSim sim;
    sim.ReaderAttached = true;
    sim.OpenResult = ResultSetting(values, "openresult");
    sim.VerifyResult = ResultSetting(values, "verifyresult");
    sim.ReadResult = ResultSetting(values, "readresult");
    if (auto delay = Find(values, "reader", "readdelayms")) {
        int64_t ms = ParseNumber<int64_t>(*delay).value_or(0);
        // Clamped while still 64 bits wide, so narrowing to int loses nothing: 90000 becomes 60000
        // and -5 becomes 0.
        sim.ReadDelayMs = static_cast<int>(std::clamp<int64_t>(ms, 0, MaxReadDelayMs));
    }

    sim.Name = CardSetting(values, "name");
    sim.Sex = CardSetting(values, "sex");
    sim.Nation = CardSetting(values, "nation");
    sim.Birth = CardSetting(values, "birth");
    sim.Address = CardSetting(values, "address");
    sim.IdNumber = CardSetting(values, "idnumber");
    sim.Issuer = CardSetting(values, "issuer");
    sim.ValidFrom = CardSetting(values, "validfrom");
    sim.ValidTo = CardSetting(values, "validto");
    std::string photo = CardSetting(values, "photo");
    if (!photo.empty())
        sim.PhotoPath = photo.starts_with('/') ? photo : std::string(folder) + photo;
    return sim;
}
