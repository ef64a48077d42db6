-- The door lock record store in a PostgreSQL database shared by several front desks.
-- `VorskPolice --create-record-store` creates these tables when Option.ini says
-- [RecordStore] Kind=PostgreSQL; the same file works with psql:
-- psql -d vorsk -f recordstore/schema/postgresql.sql
--
-- The same tables, columns and meanings as the SQLite store (sqlite.sql). Date-time columns
-- hold local time to the millisecond, as the desks' clocks give it (no time zone). Texts are
-- kept as the server's encoding holds them (UTF8 recommended).

-- One row per room: the start time of the last new card written for the room.
-- RoomNo is the room key: building, floor and room codes joined ('000101').
CREATE TABLE T_Room (
  RoomNo text NOT NULL UNIQUE,
  LastCheckInTime timestamp(3) without time zone
);

-- One row per issued card (when SaveDoorlockRecord is on).
CREATE TABLE T_IssueCardRecord (
  RegisterId text,
  CardNo text,
  RoomNo text,
  CardType integer,
  LastCheckInTime timestamp(3) without time zone,
  CheckInTime timestamp(3) without time zone,
  CheckOutTime timestamp(3) without time zone,
  IsCopy boolean,
  GuestName text,
  OpratingTime timestamp(3) without time zone
);

CREATE INDEX T_IssueCardRecord_RoomNo ON T_IssueCardRecord (RoomNo);
CREATE INDEX T_IssueCardRecord_OpratingTime ON T_IssueCardRecord (OpratingTime);
