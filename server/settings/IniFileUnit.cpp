#include "IniFileUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "FileBytesUnit.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Letter case is ignored for ASCII letters only; the second byte of a GBK character may look
// like a letter and is compared exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (IsGbkLeadByte(x)) {
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// The longest prefix of at most maxLength bytes that does not cut a GBK character in two.
std::string_view CutCodePage(std::string_view text, size_t maxLength) {
    if (text.size() <= maxLength) return text;
    size_t end = 0;
    while (end < maxLength) {
        size_t next = end + (IsGbkLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1);
        if (next > maxLength) break;
        end = next;
    }
    return text.substr(0, end);
}

struct TLine {
    size_t Begin = 0;  // first byte
    size_t End = 0;    // end of the text, before "\r\n" or "\n"
    size_t Next = 0;   // first byte of the next line
};

class TLines {
public:
    // start: the first byte of the first line.
    TLines(std::string_view content, size_t start) : content_(content), pos_(start) {}

    bool Next(TLine& line) {
        if (pos_ >= content_.size()) return false;
        line.Begin = pos_;
        size_t newline = content_.find('\n', pos_);
        if (newline == std::string_view::npos) {
            line.End = line.Next = content_.size();
        } else {
            line.End = newline > pos_ && content_[newline - 1] == '\r' ? newline - 1 : newline;
            line.Next = newline + 1;
        }
        pos_ = line.Next;
        return true;
    }

private:
    std::string_view content_;
    size_t pos_;
};

// Editors put a UTF-8 byte order mark in front of the first line; it belongs to no line.
size_t ByteOrderMarkLength(std::string_view content) {
    return content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view text) {
    text = TrimBlanks(text);
    if (text.size() < 2 || text.front() != '[') return std::nullopt;
    size_t close = text.rfind(']');
    if (close == 0 || close == std::string_view::npos) return std::nullopt;
    return TrimBlanks(text.substr(1, close - 1));
}

// Where a key stands in the file, or where it would go.
struct TKeyPlace {
    bool SectionFound = false;
    size_t SectionEnd = 0;        // after the last non-blank line of the section
    bool SectionEndsLine = true;  // that line ends with a line break
    bool KeyFound = false;
    size_t KeyBegin = 0;  // the key name's first byte (indentation kept)
    size_t LineEnd = 0;   // end of the key line's text
    std::string_view KeyName;
    std::string_view Value;
};

TKeyPlace FindKey(std::string_view content, std::string_view section, std::string_view key) {
    TKeyPlace place;
    TLines lines(content, ByteOrderMarkLength(content));
    TLine line;
    bool inSection = false;
    while (lines.Next(line)) {
        std::string_view text = content.substr(line.Begin, line.End - line.Begin);
        if (auto name = SectionName(text)) {
            if (inSection) break;  // only the first section of that name counts
            inSection = SameName(*name, section);
            if (inSection) {
                place.SectionFound = true;
                place.SectionEnd = line.Next;
                place.SectionEndsLine = line.Next > line.End;
            }
            continue;
        }
        if (!inSection) continue;
        if (!TrimBlanks(text).empty()) {
            place.SectionEnd = line.Next;
            place.SectionEndsLine = line.Next > line.End;
        }
        size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = TrimBlanks(text.substr(0, equals));
        if (!SameName(name, key)) continue;
        place.KeyFound = true;
        place.KeyBegin = static_cast<size_t>(name.data() - content.data());
        place.LineEnd = line.End;
        place.KeyName = name;
        place.Value = TrimBlanks(text.substr(equals + 1));
        return place;
    }
    return place;
}

// The line break the file already uses, "\r\n" for a new file.
std::string_view LineBreakOf(std::string_view content) {
    size_t newline = content.find('\n');
    if (newline != std::string_view::npos && (newline == 0 || content[newline - 1] != '\r'))
        return "\n";
    return "\r\n";
}

// The file ends with an empty line, so a new section needs no separating one.
bool EndsWithBlankLine(std::string_view content) {
    if (content.empty() || content.back() != '\n') return false;
    content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    size_t lastBreak = content.rfind('\n');
    std::string_view last =
        lastBreak == std::string_view::npos ? content : content.substr(lastBreak + 1);
    return TrimBlanks(last).empty() || last == "\r";
}

enum class TReadResult { Read, Missing, Failed };

// Only a regular file is read: a named pipe or a device put in the file's place would block
// the reader or never end, so it counts as a file that cannot be read.
TReadResult ReadWholeFile(const std::string& path, std::string& content, int* error = nullptr) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (error) *error = errno;
    if (fd < 0) return errno == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (error) *error = EINVAL;
        ::close(fd);
        return TReadResult::Failed;
    }
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            if (error) *error = errno;
            ::close(fd);
            return TReadResult::Failed;
        }
        if (count == 0) break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return TReadResult::Read;
}

// The file a write goes to: the target of a symbolic link, so that the link stays.
std::string WriteTarget(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            std::string target = resolved;
            ::free(resolved);
            return target;
        }
    }
    return path;
}

const char* const TempInfix = ".tmp-";

// The name of a new file's temporary form: path + ".tmp-<pid>-<count>".
std::string TempFileName(const std::string& path, unsigned count) {
    return path + TempInfix + std::to_string(::getpid()) + "-" + std::to_string(count);
}

// The pid of a temporary file name of ours beside `name` ("<name>.tmp-<pid>-<count>").
std::optional<pid_t> TempFileOwner(std::string_view entry, std::string_view name) {
    std::string prefix = std::string(name) + TempInfix;
    if (!entry.starts_with(prefix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    size_t dash = entry.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == entry.size())
        return std::nullopt;
    if (entry.find_first_not_of("0123456789-") != std::string_view::npos) return std::nullopt;
    if (entry.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
    auto owner = ParseProfileInteger(entry.substr(0, dash));
    if (!owner || *owner <= 0) return std::nullopt;
    return static_cast<pid_t>(*owner);
}

// A settings file holds password hashes: readable by its owner only.
constexpr mode_t NewFileMode = 0600;

// Writes the complete new content beside the file, flushes it to disk and renames it over the
// file. The temporary file has its final permissions (the old file's, owner-only for a new
// one) before its first byte. False on any failure; the temporary file is then removed and
// the old file unchanged.
bool ReplaceFile(const std::string& path, std::string_view content, TIniFileEnv& env) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    struct stat old {};
    const bool oldExists = ::stat(path.c_str(), &old) == 0;
    // A file this process may not write in place (read-only, another owner's) is not
    // replaced behind its owner's back.
    if (oldExists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;

    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = TempFileName(path, counter.fetch_add(1));
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // The final permissions before any byte: the old file's, or owner-only for a new file
    // (it holds password hashes), whatever the umask.
    bool written = ::fchmod(fd, oldExists ? old.st_mode & 07777 : NewFileMode) == 0 &&
                   WriteAll(fd, content) && env.SyncFile(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || env.RenameFile(tempPath, path) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is complete whether or not this succeeds.
    int folderFd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        env.SyncFile(folderFd);
        ::close(folderFd);
    }
    return true;
}

std::optional<int64_t> ParseDigits(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int32_t> ParseProfileInteger(std::string_view value) {
    std::optional<int64_t> number;
    if (value.size() >= 3 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        number = ParseDigits(value.substr(2), 16);
    } else if (!value.empty() && value[0] == '$') {
        number = ParseDigits(value.substr(1), 16);
    } else {
        bool negative = !value.empty() && value[0] == '-';
        if (!value.empty() && (value[0] == '-' || value[0] == '+')) value.remove_prefix(1);
        number = ParseDigits(value, 10);
        if (number && negative) number = -*number;
    }
    if (!number || *number > INT32_MAX || *number < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(*number);
}

int TIniFileEnv::SyncFile(int fd) { return ::fsync(fd); }

int TIniFileEnv::RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

TIniFileEnv& DefaultIniFileEnv() {
    static TIniFileEnv env;
    return env;
}

TIniFile::TIniFile(std::string fileName, TIniFileEnv& env)
    : fileName_(std::move(fileName)), env_(&env) {}

TIniLookup TIniFile::Lookup(std::string_view section, std::string_view key) const {
    TIniLookup result;
    std::string content;
    switch (ReadWholeFile(fileName_, content, &result.Error)) {
        case TReadResult::Missing:
            result.Source = TIniSource::NoFile;
            return result;
        case TReadResult::Failed:
            result.Source = TIniSource::Unreadable;
            return result;
        case TReadResult::Read:
            break;
    }
    result.Error = 0;
    TKeyPlace place = FindKey(content, section, key);
    if (!place.KeyFound) {
        result.Source = place.SectionFound ? TIniSource::NoKey : TIniSource::NoSection;
        return result;
    }
    result.Source = TIniSource::Key;
    result.Value = CutCodePage(place.Value, MaxValueLength);
    return result;
}

int TIniFile::RemoveStaleTempFiles() const {
    const size_t slash = fileName_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : fileName_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? fileName_ : fileName_.substr(slash + 1);
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return 0;
    int removed = 0;
    while (dirent* entry = ::readdir(directory)) {
        std::optional<pid_t> owner = TempFileOwner(entry->d_name, name);
        if (!owner) continue;
        // A temporary file of a process still running may be about to be renamed.
        if (*owner != ::getpid() && (::kill(*owner, 0) == 0 || errno == EPERM)) continue;
        struct stat status {};
        const std::string path = (slash == std::string::npos ? "" : folder) + entry->d_name;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(directory);
    return removed;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    TIniLookup found = Lookup(section, key);
    return found.Source == TIniSource::Key ? std::move(found.Value) : std::string(defaultValue);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t defaultValue) const {
    // A missing key and an unusable value both give the default.
    std::string text = ReadString(section, key, "");
    return ParseProfileInteger(text).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string target = WriteTarget(fileName_);
    std::string content;
    if (ReadWholeFile(target, content) == TReadResult::Failed)
        throw std::runtime_error("Unable to write to " + fileName_);

    const std::string_view lineBreak = LineBreakOf(content);
    TKeyPlace place = FindKey(content, section, key);
    std::string keyLine =
        std::string(place.KeyFound ? place.KeyName : key) + "=" + std::string(value);
    if (place.KeyFound) {
        content.replace(place.KeyBegin, place.LineEnd - place.KeyBegin, keyLine);
    } else if (place.SectionFound) {
        std::string insert = place.SectionEndsLine ? std::string() : std::string(lineBreak);
        insert += keyLine;
        insert += lineBreak;
        content.insert(place.SectionEnd, insert);
    } else {
        if (!content.empty() && content.back() != '\n') content += lineBreak;
        if (!content.empty() && !EndsWithBlankLine(content)) content += lineBreak;
        content += "[";
        content += section;
        content += "]";
        content += lineBreak;
        content += keyLine;
        content += lineBreak;
    }
    if (!ReplaceFile(target, content, *env_))
        throw std::runtime_error("Unable to write to " + fileName_);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
