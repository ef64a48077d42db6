#include "DoorlockRecordManagerUnit.h"

#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "RecordStoreCheckUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreRoomHoldUnit.h"
#include "RecordStoreSchemaUnit.h"
#include "RecordStoreStatementsUnit.h"

namespace {

// The file, with the spool and rejected files beside it.
TRecordStoreLocation SqliteLocation(std::string fileName) {
    const size_t slash = fileName.rfind('/');
    TRecordStoreLocation location =
        RecordStoreLocationIn(slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1));
    location.FileName = std::move(fileName);
    return location;
}

TSpoolEntry StartEntry(const std::string& roomNo, TDateTime time) {
    TSpoolEntry entry;
    entry.IsRoomStart = true;
    entry.Room = {roomNo, time};
    return entry;
}

TSpoolEntry RecordEntry(const TIssueCardRecord& record) {
    TSpoolEntry entry;
    entry.Record = record;
    return entry;
}

// Adds the room; its "新建房间" entry once the insert succeeded.
void AddRoomRow(TRecordStoreConnection& connection, TOutcome& outcome, const std::string& roomNo,
                TDateTime time) {
    InsertRoom(connection, roomNo, time);
    outcome.Entries.push_back(Cp("新建房间") + roomNo);
}

void SetRoomTime(TRecordStoreConnection& connection, TOutcome& outcome, const std::string& roomNo,
                 TDateTime time) {
    if (!UpdateRoomTime(connection, roomNo, time)) AddRoomRow(connection, outcome, roomNo, time);
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string dbFileName, TLogFile* log)
    : TDoorlockRecordManager(SqliteLocation(std::move(dbFileName)), log) {}

TDoorlockRecordManager::TDoorlockRecordManager(TRecordStoreLocation location, TLogFile* log,
                                               TRecordStoreEnv& env, bool missingFileSaid)
    : dbFileName_(location.FileName) {
    if (location.Kind == TRecordStoreKind::PostgreSQL)
        roomHolds_ = std::make_unique<TRoomHoldPool>(location);
    owner_ = std::make_unique<TRecordStoreOwner>(std::move(location), log, env, missingFileSaid);
}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

TRoomTimeLookup TDoorlockRecordManager::LookUpLastCheckInTime(const std::string& RoomNo) {
    TOperation operation;
    operation.Reads = true;
    operation.RoomOfRead = RoomNo;
    operation.Body = [&](TRecordStoreConnection& connection, TOutcome& outcome) {
        outcome.Time = SelectLastCheckInTime(connection, RoomNo);
    };
    owner_->Perform(operation);
    TRoomTimeLookup lookup;
    if (operation.Outcome.Failed) {
        lookup.State = TRoomTimeLookup::TState::Unreadable;
        lookup.Error = operation.Outcome.Error;
    } else if (operation.Outcome.Time) {
        lookup.State = TRoomTimeLookup::TState::Known;
        lookup.Time = *operation.Outcome.Time;
    }
    return lookup;
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(std::string RoomNo) {
    return LookUpLastCheckInTime(RoomNo).Time;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(std::string RoomNo, TDateTime time) {
    TOperation operation;
    operation.Spoolable.push_back(StartEntry(RoomNo, time));
    operation.Body = [&](TRecordStoreConnection& connection, TOutcome& outcome) {
        SetRoomTime(connection, outcome, RoomNo, time);
    };
    owner_->Perform(operation);
}

void TDoorlockRecordManager::AddRoom(std::string RoomNo, TDateTime time) {
    TOperation operation;
    operation.Spoolable.push_back(StartEntry(RoomNo, time));
    operation.Body = [&](TRecordStoreConnection& connection, TOutcome& outcome) {
        AddRoomRow(connection, outcome, RoomNo, time);
    };
    owner_->Perform(operation);
}

void TDoorlockRecordManager::AddIssueCardRecord(std::string RegisterId, std::string CardNo,
                                                std::string RoomNo, int32_t CardType,
                                                TDateTime LastCheckInTime, TDateTime CheckInTime,
                                                TDateTime CheckOutTime, bool IsCopy,
                                                std::string GuestName, TDateTime OpratingTime) {
    RecordIssue(std::nullopt,
                TIssueCardRecord{std::move(RegisterId), std::move(CardNo), std::move(RoomNo),
                                 CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy,
                                 std::move(GuestName), OpratingTime});
}

void TDoorlockRecordManager::RecordIssue(const std::optional<TRoomStart>& start,
                                         const std::optional<TIssueCardRecord>& record) {
    if (!start && !record) return;
    TOperation operation;
    if (start) operation.Spoolable.push_back(StartEntry(start->RoomNo, start->Start));
    if (record) operation.Spoolable.push_back(RecordEntry(*record));
    operation.Body = [&](TRecordStoreConnection& connection, TOutcome& outcome) {
        if (start) SetRoomTime(connection, outcome, start->RoomNo, start->Start);
        if (record) InsertIssueRecord(connection, *record);
    };
    owner_->Perform(operation);
}

std::unique_ptr<TSharedRoomHold> TDoorlockRecordManager::HoldRoom(const std::string& roomKey) {
    if (!roomHolds_) return nullptr;
    try {
        owner_->CheckPause();
    } catch (const std::exception& paused) {
        owner_->Log("Room " + roomKey + " is not held against other desks: " + paused.what());
        return nullptr;
    }
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<TSharedRoomHold> hold = roomHolds_->Hold(roomKey);
    if (!hold->Held()) {
        owner_->Log("Room " + roomKey + " is not held against other desks: " + hold->Error());
        if (!hold->Reached()) owner_->PauseAfterSlowFailure(began, hold->Error());
    }
    return hold;
}

TRecordStoreKind TDoorlockRecordManager::Kind() const { return owner_->Location().Kind; }

bool CreateRecordStore(const std::string& dbFileName, std::string& error) {
    return CreateRecordStore(SqliteLocation(dbFileName), error);
}

bool CreateRecordStore(const TRecordStoreLocation& location, std::string& error) {
    try {
        TRecordStoreConnection::Create(location, location.Kind == TRecordStoreKind::SQLite
                                                     ? RecordStoreSchema
                                                     : PostgreSqlRecordStoreSchema);
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

std::string ProbeRecordStore(const TRecordStoreLocation& location) {
    if (location.Kind == TRecordStoreKind::SQLite) return RecordStoreFault(location.FileName);
    try {
        TRecordStoreConnection connection(location);
        connection.Probe();
        return {};
    } catch (const std::exception& failure) {
        return failure.what();
    }
}
