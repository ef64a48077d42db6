/*
 * Carries entries the record store did not take from Keep to a later delivery. Once the file has
 * been read, entries_ mirrors its undelivered part, and unwritten_ queues behind it for what the
 * file refused; read one after the other they give the backlog in order. DeliverChunk copies the
 * oldest entries, runs them in one transaction with the mutex free, writes refused records to the
 * rejected file and only then removes the entries. Other threads may append meanwhile, but removal
 * is left to the owner thread, so a plain count tells what was delivered.
 */
#include "RecordSpoolKeeperUnit.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "CodePageUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreStatementsUnit.h"
#include "RecordStoreTransactionUnit.h"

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
      log_(std::move(log)),
      spool_(location.SpoolFileName, env),
      rejected_(location.RejectedFileName, env) {}

// unread_ is cleared by ReadFile only after a successful read, so after a failure here Pending
// stays true and OldestEntries reads the file again.
void TSpoolKeeper::Load() {
    std::lock_guard lock(mutex_);
    unread_ = spool_.Exists();
    if (!unread_) return;
    try {
        ReadFile();
    } catch (...) {
        log_(CurrentErrorText());
    }
}

void TSpoolKeeper::ReadFile() {
    const TSpoolContents contents = spool_.Read();
    // Appends made while the file could not be read are in the file too.
    entries_.assign(contents.Entries.begin(), contents.Entries.end());
    for (const TSpoolEntry& entry : entries_) Remember(entry);
    skippedLines_ = contents.SkippedLines;
    unread_ = false;
    // A file with nothing but damaged lines still counts as pending, so that a delivery comes to
    // remove it.
    leftOver_ = entries_.empty();
}

// The later start wins whatever the order of the calls: 10:00 followed by 09:00 leaves 10:00.
// Needs mutex_ held.
void TSpoolKeeper::Remember(const TSpoolEntry& entry) {
    if (!entry.IsRoomStart) return;
    TDateTime& start = pendingStarts_[entry.Room.RoomNo];
    if (entry.Room.Start > start) start = entry.Room.Start;
}

std::optional<TDateTime> TSpoolKeeper::PendingStart(const std::string& roomNo) const {
    std::lock_guard lock(mutex_);
    const auto found = pendingStarts_.find(roomNo);
    if (found == pendingStarts_.end()) return std::nullopt;
    return found->second;
}

// Needs mutex_ held. An entry is popped only after its append succeeded, so when the third of five
// fails, two have moved to entries_ and three stay here in order. The error is kept, not thrown;
// the next call tries again.
void TSpoolKeeper::WriteUnwritten() {
    size_t written = 0;
    try {
        for (; !unwritten_.empty(); unwritten_.pop_front(), ++written) {
            spool_.Append(unwritten_.front());
            entries_.push_back(std::move(unwritten_.front()));
        }
    } catch (...) {
        unwrittenError_ = CurrentErrorText();
    }
    if (written > 0)
        log_("The " + std::to_string(written) +
             " entries that waited in memory are now in the spool " + spool_.FileName());
}

std::string TSpoolKeeper::Keep(const std::vector<TSpoolEntry>& entries) {
    std::lock_guard lock(mutex_);
    WriteUnwritten();
    std::string text;
    for (const TSpoolEntry& entry : entries) {
        if (!text.empty()) text += "; ";
        // Before any write, so that PendingStart knows the start even when the file refuses it.
        Remember(entry);
        // Behind an entry that waits in memory, so that the spool keeps the order.
        if (unwritten_.empty()) {
            try {
                spool_.Append(entry);
                entries_.push_back(entry);
                text += EntryName(entry) + " is kept in the spool " + spool_.FileName() +
                        " until the record store takes it";
                continue;
            } catch (...) {
                unwrittenError_ = CurrentErrorText();
            }
        }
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

// The lock is released before deliver runs because a delivery locks the same non-recursive mutex_
// itself. Entries already in the file need no last attempt: the next run loads them from there.
void TSpoolKeeper::Finish(const std::function<void()>& deliver) {
    bool unwritten = false;
    {
        std::lock_guard lock(mutex_);
        WriteUnwritten();
        unwritten = !unwritten_.empty();
    }
    if (unwritten) deliver();
    std::lock_guard lock(mutex_);
    for (const TSpoolEntry& entry : unwritten_) {
        const std::string lost = EntryName(entry) + " is lost at the program's end (" +
                                 unwrittenError_ + "); enter it by hand: " + EntryValues(entry);
        ToStandardError(lost);
        log_(lost);
    }
    unwritten_.clear();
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
        ToStandardError(lost);
        return lost;
    }
}

// Logs an error only when it differs from the last one; NoteDelivered clears the memory, so the
// same error after a success is logged again. Call without mutex_, which Length locks.
void TSpoolKeeper::LogDeliveryFailure(const std::string& error, size_t chunk) {
    if (error != lastDeliveryError_)
        log_("The " + std::to_string(Length()) + " entries in the spool " + spool_.FileName() +
             " are not delivered yet (" + std::to_string(chunk) + " in this attempt): " + error);
    lastDeliveryError_ = error;
}

// Returns copies, so the transaction can run unlocked while Keep adds entries. With 95 entries in
// the file and 10 in memory it takes all 95 and the first 5 of memory.
std::vector<TSpoolEntry> TSpoolKeeper::OldestEntries() {
    std::vector<TSpoolEntry> chunk;
    std::lock_guard lock(mutex_);
    if (unread_) ReadFile();
    WriteUnwritten();
    // The file's, then what waits in memory behind them. Entries kept meanwhile by another
    // thread only go behind them.
    for (const std::deque<TSpoolEntry>* source : {&entries_, &unwritten_})
        for (auto entry = source->begin();
             entry != source->end() && chunk.size() < SpoolChunkEntries; ++entry)
            chunk.push_back(*entry);
    return chunk;
}

// The pointers lead into chunk, which must outlive them unchanged. For example room 12 at 10:00, a
// record, room 11 at 09:00 and room 12 at 11:00 become room 11 at 09:00, room 12 at 11:00 and the
// record: three writes for four entries.
std::vector<const TSpoolEntry*> TSpoolKeeper::DeliveryOrder(const std::vector<TSpoolEntry>& chunk) {
    std::map<std::string, const TSpoolEntry*> latestStarts;  // in key order
    for (const TSpoolEntry& entry : chunk) {
        if (!entry.IsRoomStart) continue;
        const TSpoolEntry*& latest = latestStarts[entry.Room.RoomNo];
        if (!latest || latest->Room.Start < entry.Room.Start) latest = &entry;
    }
    std::vector<const TSpoolEntry*> ordered;
    for (const auto& [room, entry] : latestStarts) ordered.push_back(entry);
    for (const TSpoolEntry& entry : chunk)
        if (!entry.IsRoomStart) ordered.push_back(&entry);
    return ordered;
}

TSpoolKeeper::TChunkResult TSpoolKeeper::RunChunk(
    TRecordStoreConnection& connection, const std::vector<const TSpoolEntry*>& ordered,
    const std::function<void(TRecordStoreConnection&)>& open,
    const std::function<void()>& afterCommit) {
    TChunkResult chunk;
    bool refusedSeen = false;
    const auto run = [&](bool savepoints) {
        // Each run starts from zero, since a second run goes through the same entries again and
        // would count them twice.
        chunk = {};
        return RunBatchTransaction(
            connection,
            [&](TRecordStoreConnection& c) {
                open(c);
                c.SetBusyTimeout(DeliveryBusyTimeoutMs);
            },
            {ordered.size(),
             [&](size_t i) {
                 const TSpoolEntry& entry = *ordered[i];
                 if (entry.IsRoomStart)
                     DeliverRoomStart(connection, entry.Room);
                 else if (DeliverIssueRecord(connection, entry.Record))
                     ++chunk.Added;
                 else
                     ++chunk.Present;
             },
             [&](size_t i, const std::string& error, bool refused) {
                 if (!refused) return false;
                 refusedSeen = true;
                 // A lone entry needs no second run: there is nothing beside it to undo, so it is
                 // set aside at once.
                 if (!savepoints && ordered.size() > 1) return false;
                 const TSpoolEntry& entry = *ordered[i];
                 if (entry.IsRoomStart)
                     log_(EntryName(entry) + " from the spool is refused and dropped: " + error);
                 else
                     chunk.Refusals.emplace_back(&entry.Record, error);
                 return true;
             },
             savepoints},
            afterCommit);
    };
    // First without a savepoint per entry (a third of the round trips); only a chunk with an
    // entry the store refuses is run again with them, so that the refused entry is undone
    // alone: one refused for its values would be refused at every delivery and hold up all
    // behind it.
    TBatchResult result = run(false);
    if (result.End == TBatchEnd::Abandoned && refusedSeen) result = run(true);
    if (result.End != TBatchEnd::Done) throw TRecordStoreError(result.Error);
    return chunk;
}

// count must come from OldestEntries, and nothing else may remove in between. Take 100 delivered,
// 95 of them from the file: if the 10 in memory have moved there since, all 100 leave entries_; if
// not, 95 leave entries_ and 5 leave unwritten_.
void TSpoolKeeper::RemoveDelivered(size_t count) {
    std::lock_guard lock(mutex_);
    // What waited in memory may have moved to the file meanwhile; the order of the two
    // together is the same.
    const size_t fromFile = std::min(count, entries_.size());
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(fromFile));
    unwritten_.erase(unwritten_.begin(),
                     unwritten_.begin() + static_cast<std::ptrdiff_t>(count - fromFile));
    if (entries_.empty() && unwritten_.empty()) {
        // Set before Clear, which can throw: the spool then still counts as pending, and the next
        // delivery comes here with an empty chunk and tries the removal again.
        leftOver_ = true;
        spool_.Clear();
        leftOver_ = false;
    }
}

// Totals grow from chunk to chunk and are logged and reset only when nothing is left. Starts are
// counted from the chunk, not from what was written, so two starts of one room count as two.
void TSpoolKeeper::NoteDelivered(const std::vector<TSpoolEntry>& chunk,
                                 const TChunkResult& result) {
    lastDeliveryError_.clear();
    added_ += result.Added;
    present_ += result.Present;
    starts_ += static_cast<size_t>(std::count_if(
        chunk.begin(), chunk.end(), [](const TSpoolEntry& entry) { return entry.IsRoomStart; }));
    delivered_ += chunk.size();
    for (const auto& refusal : result.Refusals)
        log_("The issue record (" + RecordName(*refusal.first) + ") from the spool " +
             spool_.FileName() + " is refused by the " + DescribeRecordStore(location_) +
             " and kept in " + rejected_.FileName() + ": " + refusal.second);
    {
        // Checked and cleared under one lock, so that a start another thread keeps in between is
        // not forgotten.
        std::lock_guard lock(mutex_);
        if (PendingLocked()) return;
        pendingStarts_.clear();
    }
    std::string text = "Delivered the spool " + spool_.FileName() + " to the " +
                       DescribeRecordStore(location_) + ": added " + std::to_string(added_) +
                       " issue records (" + std::to_string(present_) + " were there already) and " +
                       std::to_string(starts_) + " room starts";
    if (skippedLines_ > 0)
        text += "; skipped " + std::to_string(skippedLines_) + " cut-off or damaged lines";
    if (delivered_ > 0 || skippedLines_ > 0) log_(text);
    added_ = present_ = starts_ = delivered_ = skippedLines_ = 0;
}

// An empty chunk leaves the store alone but still goes through RemoveDelivered, which removes a
// file with nothing left to deliver. Errors end here as Failed, after the steps have released
// their locks, so logging may lock again.
TSpoolKeeper::TDelivery TSpoolKeeper::DeliverChunk(
    TRecordStoreConnection& connection, const std::function<void(TRecordStoreConnection&)>& open,
    const std::function<void()>& afterCommit) {
    std::vector<TSpoolEntry> chunk;
    TChunkResult result;
    try {
        chunk = OldestEntries();
        if (!chunk.empty()) {
            result = RunChunk(connection, DeliveryOrder(chunk), open, afterCommit);
            connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
            // Kept (and on the disk) before the entries leave the spool; should this fail, the
            // spool keeps them and the next delivery adds nothing twice and refuses these again.
            for (const auto& refusal : result.Refusals) rejected_.Append(*refusal.first);
        }
        RemoveDelivered(chunk.size());
    } catch (...) {
        const std::string error = CurrentErrorText();
        if (connection.IsOpen()) {
            // The delivery's own busy timeout must not stay on the connection for later requests;
            // if it cannot be put back, the connection is closed.
            try {
                connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
            } catch (...) {
                connection.Close();
            }
        }
        LogDeliveryFailure(error, chunk.size());
        return TDelivery::Failed;
    }
    NoteDelivered(chunk, result);
    return TDelivery::Delivered;
}
