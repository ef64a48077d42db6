/*
 * Stores entries as text lines, so that one cut off by a crash or a full disk can be told from a
 * whole one. Each line holds tab-separated, escaped fields and ends with a check value over them;
 * EntryLine and ParseLine must agree on that layout. Append returns only when the line is written
 * and synced, and Read skips and counts lines that do not parse instead of failing. There is no
 * lock here, so the caller must keep appends and removal apart.
 */
#include "RecordSpoolUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "FileBytesUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// Leaves no raw tab or line end in a field, so Split and Read can cut at those bytes. It works
// byte by byte, whatever the text's encoding.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// False for an unknown escape or a backslash at the very end; out then holds only the part before
// it.
bool Unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

// Unsigned arithmetic wraps on overflow, as the hash needs. Bytes are taken as unsigned char
// because a sign-extended one would change the upper bits and the result. Another formula would
// make the lines of existing spool files fail their check.
std::string CheckValue(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// Zero stands for no time and becomes an empty field, which ReadTime turns back into zero.
std::string TimeText(TDateTime time) {
    return time == 0 ? std::string() : DateTimeToStoreText(time).toStdString();
}

bool ReadTime(const std::string& text, TDateTime& time) {
    if (text.empty()) {
        time = 0;
        return true;
    }
    const std::optional<TDateTime> value = StoreTextToDateTime(QString::fromStdString(text));
    if (!value) return false;
    time = *value;
    return true;
}

// Empty fields are kept, so positions hold when a time is missing: two tabs in a row give an empty
// part between them.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

[[noreturn]] void FailWith(const std::string& what, const std::string& fileName) {
    throw std::runtime_error(what + " " + fileName + ": " + std::strerror(errno));
}

// The slash stays in the result, so a file directly under the root gives "/" and not an empty
// name.
std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
}

// Syncing a file does not by itself make its new or removed name durable; that needs a sync of the
// folder.
void SyncFolder(TRecordStoreEnv& env, const std::string& fileName) {
    const TFileDescriptor folder(
        env.OpenFile(FolderOf(fileName), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder.Get() >= 0) env.SyncFile(folder.Get());
}

std::string WithCheckValue(const std::string& body) {
    return body + '\t' + CheckValue(body) + '\n';
}

}  // namespace

std::vector<TIssueCardRecord> TSpoolContents::Records() const {
    std::vector<TIssueCardRecord> records;
    for (const TSpoolEntry& entry : Entries)
        if (!entry.IsRoomStart) records.push_back(entry.Record);
    return records;
}

TRecordSpool::TRecordSpool(std::string fileName, TRecordStoreEnv& env)
    : fileName_(std::move(fileName)), env_(env) {}

std::string TRecordSpool::EntryLine(const TSpoolEntry& entry) {
    if (!entry.IsRoomStart) return RecordLine(entry.Record);
    return WithCheckValue("room\t" + Escaped(entry.Room.RoomNo) + '\t' +
                          TimeText(entry.Room.Start));
}

// The order of the fields is the file format: ParseLine reads them by position, 0 for RegisterId
// up to 9 for OpratingTime.
std::string TRecordSpool::RecordLine(const TIssueCardRecord& r) {
    const std::string body = Escaped(r.RegisterId) + '\t' + Escaped(r.CardNo) + '\t' +
                             Escaped(r.RoomNo) + '\t' + std::to_string(r.CardType) + '\t' +
                             TimeText(r.LastCheckInTime) + '\t' + TimeText(r.CheckInTime) + '\t' +
                             TimeText(r.CheckOutTime) + '\t' + (r.IsCopy ? "1" : "0") + '\t' +
                             Escaped(r.GuestName) + '\t' + TimeText(r.OpratingTime);
    return WithCheckValue(body);
}

// Checks the whole line before any field. On false, entry may be half filled and must be dropped.
bool TRecordSpool::ParseLine(const std::string& line, TSpoolEntry& entry) {
    const size_t lastTab = line.rfind('\t');
    if (lastTab == std::string::npos ||
        line.substr(lastTab + 1) != CheckValue(line.substr(0, lastTab)))
        return false;
    const std::vector<std::string> parts = Split(line.substr(0, lastTab), '\t');
    // The field count decides too: a record whose RegisterId is "room" still has ten fields.
    if (parts.size() == 3 && parts[0] == "room") {
        entry.IsRoomStart = true;
        return Unescaped(parts[1], entry.Room.RoomNo) && ReadTime(parts[2], entry.Room.Start) &&
               entry.Room.Start != 0;
    }
    entry.IsRoomStart = false;
    TIssueCardRecord& r = entry.Record;
    if (parts.size() != 10) return false;
    if (!Unescaped(parts[0], r.RegisterId) || !Unescaped(parts[1], r.CardNo) ||
        !Unescaped(parts[2], r.RoomNo) || !Unescaped(parts[8], r.GuestName))
        return false;
    try {
        size_t used = 0;
        r.CardType = std::stoi(parts[3], &used);
        // std::stoi stops at the first non-digit: "12x" gives 12 with used 2 of 3, and is refused.
        // Empty or overflowing text throws.
        if (used != parts[3].size()) return false;
    } catch (...) {
        return false;
    }
    if (parts[7] != "0" && parts[7] != "1") return false;
    r.IsCopy = parts[7] == "1";
    return ReadTime(parts[4], r.LastCheckInTime) && ReadTime(parts[5], r.CheckInTime) &&
           ReadTime(parts[6], r.CheckOutTime) && ReadTime(parts[9], r.OpratingTime);
}

void TRecordSpool::Append(const TIssueCardRecord& record) {
    TSpoolEntry entry;
    entry.Record = record;
    Append(entry);
}

void TRecordSpool::Append(const TSpoolEntry& entry) {
    // Asked before O_CREAT can make the file: only a new name needs the folder synced.
    const bool existed = Exists();
    TFileDescriptor file(env_.OpenFile(fileName_, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (file.Get() < 0) FailWith("cannot open the spool", fileName_);
    std::string bytes = EntryLine(entry);
    struct stat status {};
    // An empty file keeps this default and gets no extra line feed. Reading the last byte is why
    // the file is opened O_RDWR.
    char last = '\n';
    if (::fstat(file.Get(), &status) == 0 && status.st_size > 0 &&
        ::pread(file.Get(), &last, 1, status.st_size - 1) == 1 && last != '\n')
        bytes.insert(bytes.begin(), '\n');  // after a cut-off tail: a line of its own
    // A part of the line that a full disk left is skipped on reading as cut off.
    if (!env_.WriteFile(file.Get(), bytes) || env_.SyncFile(file.Get()) != 0)
        FailWith("cannot write the spool", fileName_);
    if (!existed) SyncFolder(env_, fileName_);
}

TSpoolContents TRecordSpool::Read() const {
    TSpoolContents contents;
    TFileDescriptor file(env_.OpenFile(fileName_, O_RDONLY | O_CLOEXEC, 0));
    if (file.Get() < 0) {
        // No file means an empty spool, not an error.
        if (errno == ENOENT) return contents;
        FailWith("cannot read the spool", fileName_);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailWith("cannot read the spool", fileName_);
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        // A tail without its line feed is kept when it is a whole record: an append puts a
        // line feed after it, and it must read the same then.
        const std::string line =
            bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? bytes.size() : end + 1;
        if (line.empty()) continue;
        TSpoolEntry entry;
        if (ParseLine(line, entry))
            contents.Entries.push_back(std::move(entry));
        else
            ++contents.SkippedLines;
    }
    return contents;
}

bool TRecordSpool::Exists() const { return env_.IdentifyFile(fileName_).has_value(); }

// A file already gone counts as removed, so the call can be repeated.
void TRecordSpool::Clear() {
    if (env_.RemoveFile(fileName_) != 0 && errno != ENOENT)
        FailWith("cannot remove the spool", fileName_);
    SyncFolder(env_, fileName_);
}
