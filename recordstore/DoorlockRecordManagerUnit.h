#pragma once
// TDoorlockRecordManager: the door lock record store, by default the SQLite database
// Client.mdb next to the program, or a PostgreSQL database shared by several front desks:
// each room's last check-in time (T_Room) and a record of every issued card
// (T_IssueCardRecord).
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
// ("yyyy-MM-dd HH:mm:ss.zzz"; on PostgreSQL as timestamp(3) values).
//
// On PostgreSQL a failed operation is retried on a fresh connection by the next one, so the
// store works again once the server is back. An issue record that cannot be written is kept
// in the spool file (SpoolFileName of the location) before its operation returns, and added
// to the store, in order and once only, as soon as the server can be reached again (before
// the next operation, and every SpoolRetrySeconds); the log says when a record is spooled
// and when the spool is delivered. A spooled record the server refuses for its values
// (RefusesValues) is moved to the rejected file (RejectedFileName), and logged, instead of
// holding up the records behind it. Room times are never spooled.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "DateTimeUnit.h"
#include "RecordStoreLocationUnit.h"

class TLogFile;
class TSharedRoomHold;

// How often a spool that holds records is offered to the store while no operation comes.
constexpr int SpoolRetrySeconds = 5;
// How long a PostgreSQL store that let a connection attempt time out is not tried again:
// operations meanwhile fail at once with that attempt's error.
constexpr int ConnectPauseSeconds = 5;

class TDoorlockRecordManager {
public:
    // Opens dbFileName read-write, existing only. A failure is logged (one entry with the
    // error's text) and the store is created all the same. log may be null (no logging).
    TDoorlockRecordManager(std::string dbFileName, TLogFile* log);
    // The store at location (SQLite or PostgreSQL), the same way.
    TDoorlockRecordManager(TRecordStoreLocation location, TLogFile* log);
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

    // Holds roomKey apart from the issue steps of other desks that share the store, until
    // the result is destroyed (on the calling thread; it is never the owner thread, so other
    // rooms' operations go on meanwhile). Null on SQLite, where the process's own TRoomLocks
    // suffice. When the hold cannot be taken (the server cannot be reached, or another desk
    // held the room past RoomHoldWaitMs), logs why and gives a hold that holds nothing.
    std::unique_ptr<TSharedRoomHold> HoldRoom(const std::string& roomKey);

    TRecordStoreKind Kind() const;
    const std::string& DbFileName() const { return dbFileName_; }

    // Test seam: the next commit that succeeds is reported as failed, as when the server's
    // acknowledgement is lost on the way.
    void LoseNextAcknowledgement();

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
// The same at location: on PostgreSQL creates both tables in the database, refusing when
// either exists there already.
bool CreateRecordStore(const TRecordStoreLocation& location, std::string& error);

// --check: whether the store at location can be opened and holds both tables; empty when
// it can, the error's text (code-page) otherwise. Changes nothing.
std::string ProbeRecordStore(const TRecordStoreLocation& location);
