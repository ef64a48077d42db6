#pragma once
// TRecordSpool: issue records that could not be written to a shared (PostgreSQL) record
// store, kept in a local file next to the program until they are delivered.
//
// File form: one record a line, "\n"-ended: the ten values of T_IssueCardRecord in column
// order, then a check value, separated by tabs. Texts are code-page bytes with "\\", tab,
// line feed and carriage return written as "\\\\", "\\t", "\\n", "\\r"; date-times as
// "yyyy-MM-dd HH:mm:ss.zzz"; CardType in decimal; IsCopy "1" or "0"; the check value is the
// 64-bit FNV-1a hash of the line before its last tab, in 16 hexadecimal digits. A line cut
// off by a crash (a check value that does not match) is skipped on reading and counted; a
// last line that lacks only its line feed is whole and kept. An append after a tail without
// its line feed starts on a line of its own.
//
// The file is created readable and writable by its owner only (0600). Append has the line
// on the disk (fsync) before it returns. Not thread-safe: the record store's owner thread
// alone uses it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DateTimeUnit.h"

// One row of T_IssueCardRecord, its values as AddIssueCardRecord takes them.
struct TIssueCardRecord {
    std::string RegisterId;
    std::string CardNo;
    std::string RoomNo;
    int32_t CardType = 1;
    TDateTime LastCheckInTime = 0;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    std::string GuestName;
    TDateTime OpratingTime = 0;
};

// What a reading of the spool gives: the whole records in file order, and how many lines
// were skipped as cut off or damaged.
struct TSpoolContents {
    std::vector<TIssueCardRecord> Records;
    size_t SkippedLines = 0;
};

class TRecordSpool {
public:
    // Stores the file's full path; touches nothing.
    explicit TRecordSpool(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    // Appends one record and syncs it to the disk. Throws std::runtime_error (code-page
    // text) when the file cannot be written.
    void Append(const TIssueCardRecord& record);
    // Everything the file holds; an empty result when there is no file. Throws
    // std::runtime_error when the file exists but cannot be read.
    TSpoolContents Read() const;
    // Whether the file exists (and so may hold records).
    bool Exists() const;
    // Removes the file once its records are delivered, and syncs the folder. Throws
    // std::runtime_error when it cannot be removed.
    void Clear();

    // One record as its line (with the line feed), and back; nothing for a damaged line.
    static std::string RecordLine(const TIssueCardRecord& record);
    static bool ParseLine(const std::string& line, TIssueCardRecord& record);

private:
    std::string fileName_;
};
