#include "RecordSpoolKeeperUnit.h"

#include <QString>
#include <cstdio>
#include <exception>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreStatementsUnit.h"

namespace {

std::string EntryName(const TSpoolEntry& entry) {
    return entry.IsRoomStart ? "the new start of room " + entry.Room.RoomNo + " (" +
                                   LogTimeText(entry.Room.Start) + ")"
                             : "the issue record (" + RecordName(entry.Record) + ")";
}

}  // namespace

TSpoolKeeper::TSpoolKeeper(const TRecordStoreLocation& location, TRecordStoreEnv& env, TLog log)
    : location_(location),
      spool_(location.SpoolFileName, env),
      rejected_(location.RejectedFileName, env),
      log_(std::move(log)) {}

void TSpoolKeeper::Load() {
    pending_ = spool_.Exists();
    if (!pending_) return;
    try {
        for (const TSpoolEntry& entry : spool_.Read().Entries) Remember(entry, pendingStarts_);
    } catch (...) {
        log_(CurrentErrorText());
    }
}

void TSpoolKeeper::Remember(const TSpoolEntry& entry, std::map<std::string, TDateTime>& starts) {
    if (!entry.IsRoomStart) return;
    TDateTime& start = starts[entry.Room.RoomNo];
    if (entry.Room.Start > start) start = entry.Room.Start;
}

std::optional<TDateTime> TSpoolKeeper::PendingStart(const std::string& roomNo) const {
    std::optional<TDateTime> start;
    for (const auto* starts : {&pendingStarts_, &lostStarts_}) {
        const auto found = starts->find(roomNo);
        if (found != starts->end() && (!start || found->second > *start)) start = found->second;
    }
    return start;
}

std::string TSpoolKeeper::Keep(const std::vector<TSpoolEntry>& entries) {
    std::string text;
    for (const TSpoolEntry& entry : entries) {
        if (!text.empty()) text += "; ";
        try {
            spool_.Append(entry);
            pending_ = true;
            Remember(entry, pendingStarts_);
            text += EntryName(entry) + " is kept in the spool " + spool_.FileName() +
                    " until the record store takes it";
        } catch (...) {
            // This desk's copies still use the start until the program ends.
            Remember(entry, lostStarts_);
            const std::string lost = EntryName(entry) + " is lost: " + CurrentErrorText() +
                                     "; enter it by hand: " + EntryValues(entry);
            std::fprintf(stderr, "%s\n", lost.c_str());
            text += lost;
        }
    }
    return text;
}

std::string TSpoolKeeper::Reject(const TIssueCardRecord& record) {
    TSpoolEntry entry;
    entry.Record = record;
    try {
        rejected_.Append(record);
        return "the issue record (" + RecordName(record) + ") is refused by the " +
               DescribeRecordStore(location_) + " and kept in " + rejected_.FileName();
    } catch (...) {
        const std::string lost = "the issue record (" + RecordName(record) +
                                 ") is refused and lost: " + CurrentErrorText() +
                                 "; enter it by hand: " + EntryValues(entry);
        std::fprintf(stderr, "%s\n", lost.c_str());
        return lost;
    }
}

bool TSpoolKeeper::Deliver(TRecordStoreConnection& connection,
                           const std::function<void(TRecordStoreConnection&)>& open,
                           const std::function<void()>& afterCommit) {
    TSpoolContents contents;
    size_t added = 0, present = 0, starts = 0;
    std::vector<std::pair<const TIssueCardRecord*, std::string>> refusals;
    bool inTransaction = false;
    try {
        contents = spool_.Read();
        if (!contents.Entries.empty()) {
            open(connection);
            connection.SetBusyTimeout(DeliveryBusyTimeoutMs);
            connection.Execute(connection.BeginText());
            inTransaction = true;
            for (const TSpoolEntry& entry : contents.Entries) {
                // Each entry in a savepoint of its own: one the store refuses for its values
                // would be refused at every delivery and hold up all behind it.
                connection.Execute(QStringLiteral("savepoint spooled_entry"));
                try {
                    if (entry.IsRoomStart) {
                        DeliverRoomStart(connection, entry.Room);
                        ++starts;
                    } else if (DeliverIssueRecord(connection, entry.Record)) {
                        ++added;
                    } else {
                        ++present;
                    }
                } catch (const TRecordStoreError& error) {
                    if (!RefusesValues(error)) throw;
                    connection.Execute(QStringLiteral("rollback to savepoint spooled_entry"));
                    if (entry.IsRoomStart)
                        log_(EntryName(entry) + " from the spool is refused and dropped: " + error.what());
                    else
                        refusals.emplace_back(&entry.Record, error.what());
                }
                connection.Execute(QStringLiteral("release savepoint spooled_entry"));
            }
            connection.Execute(QStringLiteral("commit"));
            inTransaction = false;
            connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
            afterCommit();
            // Kept (and on the disk) before the spool goes; should this fail, the spool stays
            // and the next delivery adds nothing twice and refuses these again.
            for (const auto& refusal : refusals) rejected_.Append(*refusal.first);
        }
        spool_.Clear();
    } catch (...) {
        const std::string error = CurrentErrorText();
        if (inTransaction) {
            try {
                connection.Execute(QStringLiteral("rollback"));
            } catch (...) {
                connection.Close();
            }
        } else if (connection.IsOpen() && !contents.Entries.empty()) {
            // The commit's fate is unknown: ask again on a fresh connection next time.
            connection.Close();
        }
        if (connection.IsOpen()) connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
        if (error != lastDeliveryError_)
            log_("The " + std::to_string(contents.Entries.size()) + " entries in the spool " +
                 spool_.FileName() + " are not delivered yet: " + error);
        lastDeliveryError_ = error;
        return false;
    }
    lastDeliveryError_.clear();
    pending_ = false;
    pendingStarts_.clear();
    for (const auto& refusal : refusals)
        log_("The issue record (" + RecordName(*refusal.first) + ") from the spool " +
             spool_.FileName() + " is refused by the " + DescribeRecordStore(location_) +
             " and kept in " + rejected_.FileName() + ": " + refusal.second);
    std::string text = "Delivered the spool " + spool_.FileName() + " to the " +
                       DescribeRecordStore(location_) + ": added " + std::to_string(added) +
                       " issue records (" + std::to_string(present) +
                       " were there already) and " + std::to_string(starts) + " room starts";
    if (contents.SkippedLines > 0)
        text += "; skipped " + std::to_string(contents.SkippedLines) + " cut-off or damaged lines";
    if (!contents.Entries.empty() || contents.SkippedLines > 0) log_(text);
    return true;
}
