#include "VorskSimUnit.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

#include "ProgramFolderUnit.h"
#include "FileBytesUnit.h"

namespace {

std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "section\nkey" in lower case -> value; the first of repeated keys counts.
using TIniValues = std::map<std::string, std::string, std::less<>>;

TIniValues ParseIni(std::string_view text) {
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());

    TIniValues values;
    std::string section;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.starts_with('[')) {
            std::size_t close = line.find(']');
            if (close != std::string_view::npos)
                section = LowerAscii(Trim(line.substr(1, close - 1)));
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || line.starts_with(';')) continue;
        std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) continue;
        std::string_view value = line.substr(equals + 1);
        value = Trim(value.substr(0, value.find(';')));
        values.try_emplace(section + '\n' + LowerAscii(key), value);
    }
    return values;
}

std::optional<std::string_view> Find(const TIniValues& values, std::string_view section,
                                     std::string_view key) {
    std::string name(section);
    name.push_back('\n');
    name.append(key);
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return std::string_view(found->second);
}

// A decimal whole number with an optional sign, nothing else.
template <typename TNumber>
std::optional<TNumber> ParseNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    TNumber number{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

int32_t ResultSetting(const TIniValues& values, std::string_view key) {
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
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino &&
           left.st_size == right.st_size && SameTime(left.st_mtim, right.st_mtim) &&
           SameTime(left.st_ctim, right.st_ctim);
}

}  // namespace

const TVorskSim& TVorskSimFile::Load(const std::string& path) {
    struct stat now {};
    if (reusable_ && path == path_ && ::stat(path.c_str(), &now) == 0 && SameFile(now, status_))
        return sim_;

    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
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
