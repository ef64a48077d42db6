#pragma once
// TDoorlockRecordManager: the door lock record store, by default the SQLite database
// Client.mdb next to the program: each room's last check-in time (T_Room) and a record of
// every issued card (T_IssueCardRecord).
//
// One process-wide object (DoorlockRecords), created by start-up in every interface mode
// after the settings and the log, released at the end after the devices. Its operations
// may be called from any thread at once (connection threads, the user interface thread):
// the store runs them one at a time on one owner thread of its own, which alone touches
// the database connection. Every operation catches every error, logs its message text as
// one daily log entry, and returns normally; a write has reached the disk before its
// operation returns. When the database could not be opened, every operation first tries to
// open it again, so a file put in place later works without a restart. The store never
// creates the database file: CreateRecordStore does that, as an explicit act.
//
// Date-times are stored as ISO 8601 local time text with milliseconds
// ("yyyy-MM-dd HH:mm:ss.zzz").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DateTimeUnit.h"

class TLogFile;

class TDoorlockRecordManager {
public:
    // Opens dbFileName read-write, existing only. A failure is logged (one entry with the
    // error's text) and the store is created all the same. log may be null (no logging).
    TDoorlockRecordManager(std::string dbFileName, TLogFile* log);
    // Ends the owner thread after the operations already asked for, then closes the
    // database.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // The room's last check-in time; 0 when none is recorded, when its value is empty, or
    // when the statement fails. With several rows for one key, the first the database gives.
    TDateTime GetLastCheckInTime(std::string RoomNo);
    // Stores the time as the room's last check-in time in every row of the key; adds the
    // room (AddRoom) when the update ran and changed no row.
    void UpdateLastCheckInTime(std::string RoomNo, TDateTime time);
    // Adds a room row; logs "新建房间" followed by the key once the insert succeeded.
    void AddRoom(std::string RoomNo, TDateTime time);
    // Adds an issue record; the arguments come in the column order of T_IssueCardRecord.
    void AddIssueCardRecord(std::string RegisterId, std::string CardNo, std::string RoomNo,
                            int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
                            TDateTime CheckOutTime, bool IsCopy, std::string GuestName,
                            TDateTime OpratingTime);

    const std::string& DbFileName() const { return dbFileName_; }

    // Test seam. While held, the owner thread starts no new batch: operations asked for
    // meanwhile wait in the queue (QueuedOperations counts them) and run as one batch, in
    // the order they were asked for, once ReleaseOperations is called.
    void HoldOperations();
    void ReleaseOperations();
    size_t QueuedOperations() const;

private:
    struct TImpl;
    std::string dbFileName_;
    std::unique_ptr<TImpl> impl_;
};

// --create-record-store: creates dbFileName with both tables from the schema. Refuses
// (returns false with a message in error) when the file exists already.
bool CreateRecordStore(const std::string& dbFileName, std::string& error);
