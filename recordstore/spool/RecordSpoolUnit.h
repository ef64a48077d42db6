#pragma once
// TRecordSpool: what the record store could not take (an SQLite file locked, full, removed or
// read-only, a PostgreSQL server away): issue records and rooms' new start times, kept in a
// local file next to the program, in the order they came, until they are delivered.
//
// File form: one entry a line, "\n"-ended, its fields separated by tabs, the last field a
// check value. An issue record: the ten values of T_IssueCardRecord in column order. A room's
// new start: "room", the room key, the start. Texts are code-page bytes with "\\", tab,
// line feed and carriage return written as "\\\\", "\\t", "\\n", "\\r"; date-times as
// "yyyy-MM-dd HH:mm:ss.zzz" (an empty field for 0: no start, as for a refused copy); CardType
// in decimal; IsCopy "1" or "0"; the check value is the
// 64-bit FNV-1a hash of the line before its last tab, in 16 hexadecimal digits. A line cut
// off by a crash (a check value that does not match) is skipped on reading and counted; a
// last line that lacks only its line feed is whole and kept. An append after a tail without
// its line feed starts on a line of its own.
//
// The file is created readable and writable by its owner only (0600). Append has the line
// on the disk (fsync) before it returns. Every file call goes through the store's
// TRecordStoreEnv. Not thread-safe: the record store's owner thread alone uses it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "RecordStoreEnvUnit.h"
#include "RecordStoreRecordsUnit.h"

// One line of the spool: an issue record or a room's new start.
struct TSpoolEntry {
    bool IsRoomStart = false;
    TIssueCardRecord Record;  // when !IsRoomStart
    TRoomStart Room;          // when IsRoomStart
};

// What a reading of the spool gives: the whole entries in file order, and how many lines
// were skipped as cut off or damaged.
struct TSpoolContents {
    std::vector<TSpoolEntry> Entries;
    size_t SkippedLines = 0;

    // The issue records among the entries, in order.
    std::vector<TIssueCardRecord> Records() const;
};

class TRecordSpool {
public:
    // Stores the file's full path; touches nothing. env must outlive the spool.
    explicit TRecordSpool(std::string fileName, TRecordStoreEnv& env = DefaultRecordStoreEnv());

    const std::string& FileName() const { return fileName_; }

    // Appends one entry and syncs it to the disk. Throws std::runtime_error (code-page
    // text) when the file cannot be written.
    void Append(const TSpoolEntry& entry);
    void Append(const TIssueCardRecord& record);
    // Everything the file holds; an empty result when there is no file. Throws
    // std::runtime_error when the file exists but cannot be read.
    TSpoolContents Read() const;
    // Whether the file exists (and so may hold records).
    bool Exists() const;
    // Removes the file once its records are delivered, and syncs the folder. Throws
    // std::runtime_error when it cannot be removed.
    void Clear();

    // One entry as its line (with the line feed), and back; false for a damaged line.
    static std::string EntryLine(const TSpoolEntry& entry);
    static std::string RecordLine(const TIssueCardRecord& record);
    static bool ParseLine(const std::string& line, TSpoolEntry& entry);

private:
    std::string fileName_;
    TRecordStoreEnv& env_;
};
