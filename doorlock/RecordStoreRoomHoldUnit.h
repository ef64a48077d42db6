#pragma once
// TSharedRoomHold: holds one room key apart across processes, for front desks that share one
// PostgreSQL record store: a session advisory lock (pg_advisory_lock on the server's 64-bit
// hash of the room key) on a connection of its own, opened on the calling thread and held
// from construction to destruction. Another desk's hold on the same key makes the
// constructor wait (at most RoomHoldWaitMs); holds on other keys never wait for each other,
// and the store's own connection is never used for the wait.
//
// Create, use and destroy on one thread. Failures (server unreachable, the wait ran out) are
// not errors for the caller: the hold is then not held, Error() says why, and the issue
// goes on with the in-process lock only.

#include <QString>
#include <memory>
#include <string>

#include "RecordStoreLocationUnit.h"

class TRecordStoreConnection;

// How long a desk waits for another desk's issue steps on the same room.
constexpr int RoomHoldWaitMs = 30000;

class TSharedRoomHold {
public:
    TSharedRoomHold(const TRecordStoreLocation& location, const std::string& roomKey);
    // Releases the lock and closes the connection.
    ~TSharedRoomHold();
    TSharedRoomHold(const TSharedRoomHold&) = delete;
    TSharedRoomHold& operator=(const TSharedRoomHold&) = delete;

    bool Held() const { return held_; }
    // Why the hold is not held (code-page text); empty when it is.
    const std::string& Error() const { return error_; }

private:
    std::unique_ptr<TRecordStoreConnection> connection_;  // while held
    QString roomNo_;
    bool held_ = false;
    std::string error_;
};
