/*
 * Keeps entries the store did not take in three places: the spool file, a memory queue behind it,
 * and a rejected file for records refused by their values. An entry goes to the file unless older
 * ones still wait in memory, so file followed by queue is the order of arrival. Keep, Finish and
 * Deliver each first try to move the queue into the file. Deliver then replays both in one
 * transaction and removes the file only after the commit. The rooms' latest waiting starts are
 * mirrored in a map until a delivery succeeds.
 */
#include "RecordSpoolKeeperUnit.h"

#include <QString>
#include <cstdio>
#include <exception>

#include "CodePageUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreStatementsUnit.h"

namespace {

// Standard error speaks UTF-8, the log the code page.
void ToStandardError(const std::string& codePageText) {
    std::fprintf(stderr, "%s\n", CodePageToUtf8(codePageText).c_str());
}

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
    // Set from the file's existence before it is read, so a spool that cannot be read still counts
    // as pending.
    pending_ = spool_.Exists();
    if (!pending_) return;
    try {
        for (const TSpoolEntry& entry : spool_.Read().Entries) Remember(entry);
    } catch (...) {
        log_(CurrentErrorText());
    }
}

void TSpoolKeeper::Remember(const TSpoolEntry& entry) {
    if (!entry.IsRoomStart) return;
    // A new room begins at 0 in the map, and only a later start replaces the kept one: after 10,
    // an 8 leaves 10.
    TDateTime& start = pendingStarts_[entry.Room.RoomNo];
    if (entry.Room.Start > start) start = entry.Room.Start;
}

std::optional<TDateTime> TSpoolKeeper::PendingStart(const std::string& roomNo) const {
    const auto found = pendingStarts_.find(roomNo);
    if (found == pendingStarts_.end()) return std::nullopt;
    return found->second;
}

void TSpoolKeeper::WriteUnwritten() {
    size_t written = 0;
    try {
        // An entry leaves the queue only after its append returned. If the second of three fails,
        // one is written and two stay, still in order. The error is kept for later messages and
        // not thrown.
        for (; !unwritten_.empty(); unwritten_.pop_front(), ++written) {
            spool_.Append(unwritten_.front());
            pending_ = true;
        }
    } catch (...) {
        unwrittenError_ = CurrentErrorText();
    }
    if (written > 0)
        log_("The " + std::to_string(written) +
             " entries that waited in memory are now in the spool " + spool_.FileName());
}

std::string TSpoolKeeper::Keep(const std::vector<TSpoolEntry>& entries) {
    WriteUnwritten();
    std::string text;
    for (const TSpoolEntry& entry : entries) {
        if (!text.empty()) text += "; ";
        // Done before any write, so the start is known to PendingStart even when the file refuses
        // the entry.
        Remember(entry);
        // Behind an entry that waits in memory, so that the spool keeps the order.
        if (unwritten_.empty()) {
            try {
                spool_.Append(entry);
                pending_ = true;
                text += EntryName(entry) + " is kept in the spool " + spool_.FileName() +
                        " until the record store takes it";
                continue;
            } catch (...) {
                unwrittenError_ = CurrentErrorText();
            }
        }
        // Reached when the append failed or older entries already wait. From here on, the rest of
        // this call's entries skip the file too.
        unwritten_.push_back(entry);
        const std::string waiting =
            EntryName(entry) + " is not in the spool (" + unwrittenError_ +
            ") and waits in memory until the spool or the record store takes it; should the "
            "program end first, enter it by hand: " +
            EntryValues(entry);
        ToStandardError(waiting);
        text += waiting;
    }
    return text;
}

void TSpoolKeeper::Finish(const std::function<void()>& deliver) {
    WriteUnwritten();
    // A successful delivery empties the queue, so the loop below reports only what neither the
    // file nor the store took.
    if (!unwritten_.empty()) deliver();
    for (const TSpoolEntry& entry : unwritten_) {
        const std::string lost = EntryName(entry) + " is lost at the program's end (" +
                                 unwrittenError_ + "); enter it by hand: " + EntryValues(entry);
        ToStandardError(lost);
        log_(lost);
    }
    unwritten_.clear();
}

std::string TSpoolKeeper::Reject(const TIssueCardRecord& record) {
    // Needed only for EntryValues, which spells out the values when the rejected file cannot be
    // written either.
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
        ToStandardError(lost);
        return lost;
    }
}

bool TSpoolKeeper::Deliver(TRecordStoreConnection& connection,
                           const std::function<void(TRecordStoreConnection&)>& open,
                           const std::function<void()>& afterCommit) {
    TSpoolContents contents;
    std::vector<TSpoolEntry> entries;  // the file's, then what waits in memory
    size_t added = 0, present = 0, starts = 0;
    // Points into entries, which must therefore not grow or be reassigned once the delivery loop
    // has begun.
    std::vector<std::pair<const TIssueCardRecord*, std::string>> refusals;
    bool inTransaction = false;
    try {
        // Moving the queue before reading the file makes each entry appear once: either in what is
        // read or in what is still queued.
        WriteUnwritten();
        contents = spool_.Read();
        entries = contents.Entries;
        entries.insert(entries.end(), unwritten_.begin(), unwritten_.end());
        // With nothing to deliver, the connection is left alone and the file is simply removed.
        if (!entries.empty()) {
            open(connection);
            connection.SetBusyTimeout(DeliveryBusyTimeoutMs);
            connection.Execute(connection.BeginText());
            inTransaction = true;
            for (const TSpoolEntry& entry : entries) {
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
                    // Only a refusal of the values is passed over. Any other error leaves the loop
                    // and rolls back the whole delivery.
                    if (!RefusesValues(error)) throw;
                    connection.Execute(QStringLiteral("rollback to savepoint spooled_entry"));
                    if (entry.IsRoomStart)
                        log_(EntryName(entry) + " from the spool is refused and dropped: " + error.what());
                    else
                        refusals.emplace_back(&entry.Record, error.what());
                }
                // Needed after a refusal as well, since rolling back to a savepoint undoes its
                // changes but leaves the savepoint itself in place.
                connection.Execute(QStringLiteral("release savepoint spooled_entry"));
            }
            connection.Execute(QStringLiteral("commit"));
            inTransaction = false;
            connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
            afterCommit();
            // Cleared only once the commit has returned; earlier, a failed delivery would lose
            // these entries. The refusals stay valid because they point into the copy.
            unwritten_.clear();
            // Kept (and on the disk) before the spool goes; should this fail, the spool stays
            // and the next delivery adds nothing twice and refuses these again.
            for (const auto& refusal : refusals) rejected_.Append(*refusal.first);
        }
        spool_.Clear();
    } catch (...) {
        const std::string error = CurrentErrorText();
        // An open transaction is rolled back so that the connection can be used again; if even
        // that fails, the connection is closed and the next delivery opens it anew.
        if (inTransaction) {
            try {
                connection.Execute(QStringLiteral("rollback"));
            } catch (...) {
                connection.Close();
            }
        } else if (connection.IsOpen() && !entries.empty()) {
            // The commit's fate is unknown: ask again on a fresh connection next time.
            connection.Close();
        }
        if (connection.IsOpen()) connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
        // Deliveries that keep failing for the same reason give one log entry; a different text is
        // logged again.
        if (error != lastDeliveryError_)
            log_("The " + std::to_string(entries.size()) + " entries in the spool " +
                 spool_.FileName() + " are not delivered yet: " + error);
        lastDeliveryError_ = error;
        return false;
    }
    lastDeliveryError_.clear();
    pending_ = false;
    pendingStarts_.clear();
    // Logged only now, when the records are in the rejected file; a failed delivery returns before
    // this and meets the same refusals next time.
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
    // An empty spool without damaged lines is removed silently.
    if (!entries.empty() || contents.SkippedLines > 0) log_(text);
    return true;
}
