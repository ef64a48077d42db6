/*
 * Takes a PostgreSQL advisory lock for one room key and gives it back in the destructor. The lock
 * belongs to the database session, so the connection stays open as long as the hold. A
 * std::exception on the way is kept as text in error_ instead of leaving the constructor.
 */
#include "RecordStoreRoomHoldUnit.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// The seed keeps our hashes apart from other users of advisory locks in the same database.
const QString LockStatement =
    QStringLiteral("select pg_advisory_lock(hashtextextended(:RoomNo, 1176))");
// Must hash the same text with the same seed as LockStatement, or it would name another lock.
const QString UnlockStatement =
    QStringLiteral("select pg_advisory_unlock(hashtextextended(:RoomNo, 1176))");

}  // namespace

TSharedRoomHold::TSharedRoomHold(const TRecordStoreLocation& location, const std::string& roomKey)
    : connection_(std::make_unique<TRecordStoreConnection>(location)),
      roomNo_(CodePageToQString(roomKey)) {
    try {
        connection_->Open();
        // Has to precede the lock statement: the server then cancels a wait after 30000 ms, and
        // Run throws.
        connection_->Execute(QStringLiteral("set statement_timeout = %1").arg(RoomHoldWaitMs));
        QSqlQuery lock = connection_->NewQuery();
        TRecordStoreConnection::Prepare(lock, LockStatement);
        lock.bindValue(QStringLiteral(":RoomNo"), roomNo_);
        TRecordStoreConnection::Run(lock);
        lock.finish();
        held_ = true;
    } catch (const std::exception& failure) {
        error_ = failure.what();
        connection_.reset();
    }
}

TSharedRoomHold::~TSharedRoomHold() {
    // Without a hold connection_ is already null.
    if (!held_) return;
    try {
        QSqlQuery unlock = connection_->NewQuery();
        TRecordStoreConnection::Prepare(unlock, UnlockStatement);
        unlock.bindValue(QStringLiteral(":RoomNo"), roomNo_);
        TRecordStoreConnection::Run(unlock);
        unlock.finish();
    } catch (...) {
        // Closing the connection ends the session, and the lock with it.
    }
}
