#pragma once
// The statements of the record store's operations, for either kind of store, run on an open
// TRecordStoreConnection. Each throws TRecordStoreError (or std::runtime_error for a value
// the file holds that is no date-time) and leaves transactions to its caller.

#include <optional>
#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "RecordSpoolUnit.h"

class TRecordStoreConnection;

// What the store holds for a room: nothing (no row, or an empty time), or its time. Throws
// when the time is a text that is no date-time.
std::optional<TDateTime> SelectLastCheckInTime(TRecordStoreConnection& connection,
                                               const std::string& roomNo);
// A new card's start becomes the room's start: set in every row of the key, or, when there is
// none, a row is added. Another desk adding the room at the same moment makes no error (the
// insert gives way to its row, which then takes this start). True when this added the room.
bool SetRoomStart(TRecordStoreConnection& connection, const std::string& roomNo, TDateTime time);
// Adds a room row (a plain insert: a second row for a key the table keeps unique fails).
void InsertRoom(TRecordStoreConnection& connection, const std::string& roomNo, TDateTime time);
// Adds an issue record.
void InsertIssueRecord(TRecordStoreConnection& connection, const TIssueCardRecord& record);

// The delivery of a spooled issue record: added unless a row with the same ten values is
// there already (the commit of an earlier delivery was made, but its acknowledgement or the
// removal of the spool was lost). True when it was added.
bool DeliverIssueRecord(TRecordStoreConnection& connection, const TIssueCardRecord& record);
// The delivery of a spooled new start: the room's time becomes the later of the kept and the
// spooled one; a room that has no row is added, and a row another desk adds at the same moment
// is compared in the same way. True when the room was added.
bool DeliverRoomStart(TRecordStoreConnection& connection, const TRoomStart& start);
// A new card's start written under the room's hold, kept being what the room held when the
// hold was taken (none: no row): it becomes the room's start as with SetRoomStart, unless a
// writer that takes no hold (a desk whose hold failed, a spool's delivery) has put a later
// start there since, which the room then keeps. True when the room was added.
bool ReplaceRoomStart(TRecordStoreConnection& connection, const TRoomStart& start,
                      const std::optional<TDateTime>& kept);

// A date-time in a log entry: "2024-03-01 14:00:00.000", or "-" for 0 (none).
std::string LogTimeText(TDateTime time);
// "room 000101, card 7, 2024-03-01 14:00:00.000": an issue record in a log entry.
std::string RecordName(const TIssueCardRecord& record);
// Every value of an issue record or a room's start, for a log entry from which a person can
// enter it by hand.
std::string EntryValues(const TSpoolEntry& entry);
