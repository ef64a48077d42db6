/*
 * Runs the SQL that reads and writes room starts and issue records, with one text for both kinds
 * of store where their dialects allow it, and separate texts or casts where they do not. A write
 * takes its kept statement from the connection, binds values by name, runs it and finishes it;
 * where the number of changed rows matters, it is read before the finish. Apart from the plain
 * insert, the room writes share one update-insert-update path and differ only in the condition
 * that guards the update. Nothing here begins or commits, so a caller that needs several writes to
 * hold together must open the transaction itself.
 */
#include "RecordStoreStatementsUnit.h"

#include <QSqlQuery>
#include <QVariant>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// Has no test for an equal row, unlike the two delivery texts below. The placeholder names are the
// same in all three texts, which lets BindIssueRecord serve them all.
const QString InsertIssueRecordText = QStringLiteral(
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");

// OpratingTime to the millisecond together with the room, card number and times tells one
// issue from another.
const QString DeliverIssueRecordPostgreSql = QStringLiteral(
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
    "select :RegisterId, :CardNo, :RoomNo, :CardType, "
    "cast(:LastCheckInTime as timestamp(3)), cast(:CheckInTime as timestamp(3)), "
    "cast(:CheckOutTime as timestamp(3)), cast(:IsCopy as boolean), :GuestName, "
    "cast(:OpratingTime as timestamp(3)) "
    "where not exists (select 1 from T_IssueCardRecord where "
    "OpratingTime = cast(:OpratingTime as timestamp(3)) and "
    "RegisterId is not distinct from :RegisterId and CardNo is not distinct from :CardNo and "
    "RoomNo is not distinct from :RoomNo and CardType is not distinct from :CardType and "
    "LastCheckInTime is not distinct from cast(:LastCheckInTime as timestamp(3)) and "
    "CheckInTime is not distinct from cast(:CheckInTime as timestamp(3)) and "
    "CheckOutTime is not distinct from cast(:CheckOutTime as timestamp(3)) and "
    "IsCopy is not distinct from cast(:IsCopy as boolean) and "
    "GuestName is not distinct from :GuestName)");

// "is" treats two NULLs as equal, as "is not distinct from" does on PostgreSQL. With "=" a record
// whose LastCheckInTime is NULL would never match its own earlier row and would be added again at
// each delivery. The times need no cast, because they are kept and compared as text.
const QString DeliverIssueRecordSqlite = QStringLiteral(
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
    "select :RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime "
    "where not exists (select 1 from T_IssueCardRecord where OpratingTime = :OpratingTime and "
    "RegisterId is :RegisterId and CardNo is :CardNo and RoomNo is :RoomNo and "
    "CardType is :CardType and LastCheckInTime is :LastCheckInTime and "
    "CheckInTime is :CheckInTime and CheckOutTime is :CheckOutTime and IsCopy is :IsCopy and "
    "GuestName is :GuestName)");

// An empty time (0: a copy refused before it had a start) is stored as NULL.
QVariant TimeValue(TDateTime time) {
    // A null variant that still has the type QString, so that it is bound as NULL and not as an
    // empty text.
    return time == 0 ? QVariant(QMetaType(QMetaType::QString))
                     : QVariant(DateTimeToStoreText(time));
}

// Only LastCheckInTime can become NULL; the other times are written as text whatever their value.
// OpratingTime is therefore never NULL, and the delivery texts may compare it with a plain "=". A
// name that occurs several times in a text is bound once here and filled in at each place.
void BindIssueRecord(QSqlQuery& query, const TIssueCardRecord& r) {
    query.bindValue(QStringLiteral(":RegisterId"), CodePageToQString(r.RegisterId));
    query.bindValue(QStringLiteral(":CardNo"), CodePageToQString(r.CardNo));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(r.RoomNo));
    query.bindValue(QStringLiteral(":CardType"), QVariant(static_cast<int>(r.CardType)));
    query.bindValue(QStringLiteral(":LastCheckInTime"), TimeValue(r.LastCheckInTime));
    query.bindValue(QStringLiteral(":CheckInTime"), DateTimeToStoreText(r.CheckInTime));
    query.bindValue(QStringLiteral(":CheckOutTime"), DateTimeToStoreText(r.CheckOutTime));
    query.bindValue(QStringLiteral(":IsCopy"), QVariant(r.IsCopy));
    query.bindValue(QStringLiteral(":GuestName"), CodePageToQString(r.GuestName));
    query.bindValue(QStringLiteral(":OpratingTime"), DateTimeToStoreText(r.OpratingTime));
}

// Kept on the connection, prepared once.
QSqlQuery& Prepared(TRecordStoreConnection& connection, const QString& sql) {
    return connection.Prepared(sql);
}

}  // namespace

std::string LogTimeText(TDateTime time) {
    return time == 0 ? std::string("-") : QStringToCodePage(DateTimeToStoreText(time));
}

// Looks at the first row only. Unlike the writes below, it does not finish the query, so a row
// that was read stays open until the statement is used again or ResetStatements is called.
std::optional<TDateTime> SelectLastCheckInTime(TRecordStoreConnection& connection,
                                               const std::string& roomNo) {
    QSqlQuery& query = Prepared(
        connection, QStringLiteral("select LastCheckInTime from T_Room where RoomNo=:RoomNo"));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(roomNo));
    connection.Run(query);
    if (!query.next()) return std::nullopt;
    const QVariant value = query.value(0);
    if (value.isNull() || value.toString().isEmpty()) return std::nullopt;
    const std::optional<TDateTime> time = StoreTextToDateTime(value.toString());
    // Thrown and not given as nothing, because a caller would otherwise take an unreadable time
    // for a room that has no start.
    if (!time)
        throw TRecordStoreError("T_Room.LastCheckInTime of " + roomNo +
                                " is not a date-time: " + QStringToCodePage(value.toString()));
    return time;
}

namespace {

// Sets the room's time where condition holds (a text of the statement on :LastCheckInTime,
// the kept LastCheckInTime and, when keptAtHold is given, :KeptAtHold); gives the number of
// rows changed.
int UpdateRoomWhere(TRecordStoreConnection& connection, const TRoomStart& start,
                    const QString& condition, const QVariant& keptAtHold) {
    // Each condition makes a text of its own, and the connection keeps one prepared statement per
    // text. Conditions must therefore be fixed texts with placeholders: a value written into them
    // would add a kept statement for each new value.
    QString text =
        QStringLiteral("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    if (!condition.isEmpty()) text += QStringLiteral(" and ") + condition;
    QSqlQuery& query = Prepared(connection, text);
    query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(start.Start));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(start.RoomNo));
    // An invalid variant means that the text has no :KeptAtHold. A null variant of type QString is
    // valid, so it is still bound, as NULL; testing isNull here would leave the placeholder
    // without a value.
    if (keptAtHold.isValid()) query.bindValue(QStringLiteral(":KeptAtHold"), keptAtHold);
    connection.Run(query);
    // Read before finish, after which the query is inactive and gives -1. A row that matches
    // counts as changed even if it held the same time already, so 0 means that no row met the
    // condition.
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

// Adds the room unless a row for it is there (or arrives meanwhile from another desk, whose
// insert this one then waits for and gives way to). "on conflict do nothing" names no key, so
// it works on a table whose RoomNo is not declared unique too. True when the row was added.
bool InsertRoomUnlessThere(TRecordStoreConnection& connection, const TRoomStart& start) {
    QSqlQuery& query = Prepared(
        connection, QStringLiteral("insert into T_Room(RoomNo, LastCheckInTime) "
                                   "Values(:RoomNo, :LastCheckInTime) on conflict do nothing"));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(start.RoomNo));
    query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(start.Start));
    connection.Run(query);
    const int added = query.numRowsAffected();
    query.finish();
    return added > 0;
}

// Update, else insert, else (another desk's row came first) update once more: the upsert of a
// room's start, that no concurrent insert makes fail.
bool UpsertRoomStart(TRecordStoreConnection& connection, const TRoomStart& start,
                     const QString& condition, const QVariant& keptAtHold = QVariant()) {
    // No row changed has two causes: the room is missing, or its row fails the condition. The
    // insert tells them apart where RoomNo is unique. Delivering 14:00 to a room that keeps 15:00
    // changes nothing, the insert gives way to the existing row, the second update changes nothing
    // either, and the result is false. False thus means only that no row was added, not that the
    // start was written.
    if (UpdateRoomWhere(connection, start, condition, keptAtHold) != 0) return false;
    if (InsertRoomUnlessThere(connection, start)) return true;
    UpdateRoomWhere(connection, start, condition, keptAtHold);
    return false;
}

// A time of the statement as the store compares it: ISO 8601 text on SQLite, which sorts as
// time does; a timestamp on PostgreSQL.
QString AsStoreTime(const TRecordStoreConnection& connection, const QString& parameter) {
    // Takes the name of a placeholder, never a value: ":KeptAtHold" becomes "cast(:KeptAtHold as
    // timestamp(3))" on PostgreSQL. The text order on SQLite relies on the fixed width that
    // DateTimeToStoreText writes.
    return connection.Kind() == TRecordStoreKind::SQLite
               ? parameter
               : QStringLiteral("cast(%1 as timestamp(3))").arg(parameter);
}

}  // namespace

bool SetRoomStart(TRecordStoreConnection& connection, const std::string& roomNo, TDateTime time) {
    // With no condition the start replaces whatever the room keeps, a later time included.
    return UpsertRoomStart(connection, {roomNo, time}, QString());
}

// Has no conflict clause, so a duplicate of a unique key comes out of Run as a TRecordStoreError,
// where InsertRoomUnlessThere would quietly add nothing.
void InsertRoom(TRecordStoreConnection& connection, const std::string& roomNo, TDateTime time) {
    QSqlQuery& query = Prepared(
        connection,
        QStringLiteral(
            "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(roomNo));
    query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(time));
    connection.Run(query);
    query.finish();
}

void InsertIssueRecord(TRecordStoreConnection& connection, const TIssueCardRecord& record) {
    QSqlQuery& query = Prepared(connection, InsertIssueRecordText);
    BindIssueRecord(query, record);
    connection.Run(query);
    query.finish();
}

bool DeliverIssueRecord(TRecordStoreConnection& connection, const TIssueCardRecord& record) {
    QSqlQuery& query = Prepared(connection, connection.Kind() == TRecordStoreKind::SQLite
                                                ? DeliverIssueRecordSqlite
                                                : DeliverIssueRecordPostgreSql);
    BindIssueRecord(query, record);
    connection.Run(query);
    // 0 means that the "not exists" test found an equal row. That is a success too: the record is
    // stored, and the caller need not deliver it again.
    const int added = query.numRowsAffected();
    query.finish();
    return added > 0;
}

// The comparison is strict, so a delivery repeated with the same time leaves the row as it is. On
// SQLite an empty text sorts before every date and is replaced like a NULL.
bool DeliverRoomStart(TRecordStoreConnection& connection, const TRoomStart& start) {
    return UpsertRoomStart(connection, start,
                           QStringLiteral("(LastCheckInTime is null or LastCheckInTime < %1)")
                               .arg(AsStoreTime(connection, QStringLiteral(":LastCheckInTime"))));
}

// The equality with kept lets a new start be earlier than the old one. If the room held 18:00 at
// the hold and still does, a start of 14:00 replaces it. If another writer has put 16:00 there
// since, that is neither before 14:00 nor equal to 18:00, and it stays.
bool ReplaceRoomStart(TRecordStoreConnection& connection, const TRoomStart& start,
                      const std::optional<TDateTime>& kept) {
    // Without a kept time :KeptAtHold is bound as NULL; "=" with NULL is never true, so only the
    // first two tests can let the update through.
    return UpsertRoomStart(
        connection, start,
        QStringLiteral("(LastCheckInTime is null or LastCheckInTime < %1 or LastCheckInTime = %2)")
            .arg(AsStoreTime(connection, QStringLiteral(":LastCheckInTime")),
                 AsStoreTime(connection, QStringLiteral(":KeptAtHold"))),
        kept ? QVariant(DateTimeToStoreText(*kept)) : QVariant(QMetaType::fromType<QString>()));
}

std::string RecordName(const TIssueCardRecord& r) {
    return "room " + r.RoomNo + ", card " + r.CardNo + ", " + LogTimeText(r.OpratingTime);
}

// IsRoomStart decides which part of the entry is read; the other part is not looked at. The values
// follow the column order of the insert texts.
std::string EntryValues(const TSpoolEntry& entry) {
    if (entry.IsRoomStart)
        return "T_Room RoomNo=" + entry.Room.RoomNo +
               " LastCheckInTime=" + LogTimeText(entry.Room.Start);
    const TIssueCardRecord& r = entry.Record;
    return "T_IssueCardRecord RegisterId=" + r.RegisterId + " CardNo=" + r.CardNo +
           " RoomNo=" + r.RoomNo + " CardType=" + std::to_string(r.CardType) +
           " LastCheckInTime=" + LogTimeText(r.LastCheckInTime) +
           " CheckInTime=" + LogTimeText(r.CheckInTime) +
           " CheckOutTime=" + LogTimeText(r.CheckOutTime) + " IsCopy=" + (r.IsCopy ? "1" : "0") +
           " GuestName=" + r.GuestName + " OpratingTime=" + LogTimeText(r.OpratingTime);
}
