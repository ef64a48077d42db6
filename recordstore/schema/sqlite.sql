-- Client.mdb, the door lock record store: an SQLite database.
-- `VorskPolice --create-record-store` creates it next to the program from this file; the
-- same file works with the sqlite3 shell: sqlite3 Client.mdb < recordstore/schema/sqlite.sql
--
-- Date-time columns hold ISO 8601 local time with milliseconds, 'yyyy-MM-dd HH:mm:ss.zzz'
-- (for example '2024-03-01 13:50:00.000'), so that any SQLite tool reads and sorts them.
-- Texts are UTF-8.

-- One row per room: the start time of the last new card written for the room.
-- RoomNo is the room key: building, floor and room codes joined ('000101').
CREATE TABLE T_Room (
  RoomNo TEXT NOT NULL UNIQUE,
  LastCheckInTime TEXT
);

-- One row per issued card (when SaveDoorlockRecord is on).
CREATE TABLE T_IssueCardRecord (
  RegisterId TEXT,
  CardNo TEXT,
  RoomNo TEXT,
  CardType INTEGER,
  LastCheckInTime TEXT,
  CheckInTime TEXT,
  CheckOutTime TEXT,
  IsCopy INTEGER,
  GuestName TEXT,
  OpratingTime TEXT
);

CREATE INDEX T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);
-- A delivery of spooled issue records looks for the same record by its OpratingTime first.
CREATE INDEX T_IssueCardRecord_OpratingTime ON T_IssueCardRecord (OpratingTime);
