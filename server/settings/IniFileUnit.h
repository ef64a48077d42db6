#pragma once
// TIniFile: a profile (INI) file read and written by section and key.
//
// File form: a line "[name]" opens a section; a line "key=value" gives a key's value in the
// current section. Section and key names match without regard to letter case (ASCII letters;
// code-page characters match exactly). A value is the text after the first "=" of its line
// with blanks (spaces, tabs) around it removed. The file is code-page (GBK) text and is kept
// as bytes: nothing is converted.
//
// Every call reads the file afresh; nothing is cached. Reads never create, change or lock the
// file, and never wait on it: anything but a regular file (a named pipe, a device) counts as a
// file that cannot be read. A write replaces the one line of its key (keeping the key's spelling
// and indentation and the line's ending), or adds the key at the end of its section, or adds the
// section with the key at the end of the file; every other byte of the file stays as it was. The
// new file is written completely beside the old one, flushed to disk and renamed over it, so a
// crash or a full disk leaves either the old file or the new one, never a cut-off file. The new
// file has the old one's permissions before its first byte is written; a file created by a write
// is readable and writable by its owner only, whatever the umask. A file that this process may
// not write in place (read-only, another user's) is never replaced. A UTF-8 byte order mark in
// front of the first line is skipped when looking for sections and kept.
//
// Not thread-safe for concurrent writes to the same file; the settings are written on the
// user interface thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The calls with which a write makes its new file durable, as their POSIX namesakes (-1 with
// errno on failure); tests give their own to see what is synced and in which order. Its
// calls come from the thread that writes.
class TIniFileEnv {
public:
    virtual ~TIniFileEnv() = default;
    virtual int SyncFile(int fd);  // the temporary file, then the folder after the rename
    virtual int RenameFile(const std::string& from, const std::string& to);
};

// The real world: POSIX calls.
TIniFileEnv& DefaultIniFileEnv();

// Where a key's value came from, or why there is none.
enum class TIniSource { Key, NoFile, Unreadable, NoSection, NoKey };

struct TIniLookup {
    TIniSource Source = TIniSource::NoFile;
    std::string Value;  // the key's value (cut as ReadString cuts it) when Source is Key
    int Error = 0;      // errno when Source is Unreadable
};

class TIniFile {
public:
    // Stores the file's full path; reads nothing. env: not owned, outlives the object.
    explicit TIniFile(std::string fileName, TIniFileEnv& env = DefaultIniFileEnv());

    const std::string& FileName() const { return fileName_; }

    // The key's value, or defaultValue when the file, the section or the key is missing or the
    // file cannot be read. At most MaxValueLength bytes (a code-page character is not split).
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // The key's value as ReadString reads it, with where it came from; reads nothing else.
    TIniLookup Lookup(std::string_view section, std::string_view key) const;
    // The value read with ParseProfileInteger, or defaultValue when missing or unusable.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // The value read as an integer whose default is 1 (true) or 0 (false); non-zero is true.
    // Words such as "true" are not numbers and give the default.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Writes one key at once; creates the file and the section when missing. Throws
    // std::runtime_error("Unable to write to " + FileName()) when the file cannot be read
    // (its other lines would be lost), may not be written, or the new file cannot be
    // written; the old file is then unchanged and no temporary file is left behind.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Written as a decimal number.
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    // Written as "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Removes the temporary files that a write cut off by a crash left beside the file
    // (regular files named "<file name>.tmp-<pid>-<count>" whose process is gone; nothing
    // else). Returns how many. Called at start, before anything writes the file.
    int RemoveStaleTempFiles() const;

    static constexpr size_t MaxValueLength = 2047;

private:
    std::string fileName_;
    TIniFileEnv* env_;
};

// The integer reading of a profile value: a value of at least three characters starting with
// "0x" or "0X", or one starting with "$", is hexadecimal; otherwise an optionally signed
// decimal number. Nothing when it is not a whole number in the 32-bit signed range.
std::optional<int32_t> ParseProfileInteger(std::string_view value);
