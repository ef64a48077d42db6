#pragma once
// TSpoolKeeper: the record store's side of its spool. Keeps what the store did not take
// (issue records, rooms' new starts) in the spool file, in order, and in memory what not even
// the spool file takes (a full disk) until the file or the store does; sets aside an issue record
// the store refuses for its values (the rejected file); remembers the rooms' new starts that
// wait in the spool, so that copies use them meanwhile; and delivers the spool to the store,
// exactly once, as soon as it works again.
//
// The record store's owner thread uses every call. Keep, Pending, Length and PendingStart
// may also be called from any other thread at once (a caller that stopped waiting for the
// owner thread keeps its own write's entries): a mutex inside guards the entries in memory,
// the pending starts and the spool file's appends, and is never held while the store is
// asked anything, so such a caller never waits for a delivery.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RecordSpoolUnit.h"
#include "RecordStoreLocationUnit.h"

class TRecordStoreConnection;

// How many spooled entries one delivery transaction takes: a live request waits for at most
// one such chunk.
constexpr size_t SpoolChunkEntries = 100;

class TSpoolKeeper {
public:
    using TLog = std::function<void(const std::string&)>;

    TSpoolKeeper(const TRecordStoreLocation& location, TRecordStoreEnv& env, TLog log);

    // Reads what a spool left by an earlier run holds, once: from then on the keeper holds
    // every entry of the spool in memory, in file order, and the file is only appended to
    // (and removed once all is delivered). Logs a spool that cannot be read; the file is then
    // read again before the next delivery.
    void Load();
    // Whether the spool holds entries (or may: it could not be read), in its file or in
    // memory.
    bool Pending() const {
        std::lock_guard lock(mutex_);
        return PendingLocked();
    }
    // How many entries wait for the store.
    size_t Length() const {
        std::lock_guard lock(mutex_);
        return entries_.size() + unwritten_.size();
    }

    // Appends entries to the spool and gives the text for the log: that they are kept, or,
    // when even the spool file cannot be written, that they wait in memory, with every value
    // (the same text then goes to standard error too, in case the log cannot be written
    // either).
    std::string Keep(const std::vector<TSpoolEntry>& entries);
    // At the program's end: puts what waits in memory into the spool file, else lets deliver
    // (deliveries of the spool) try the store once more; logs every value of what is then
    // still only in memory, as lost.
    void Finish(const std::function<void()>& deliver);
    // Keeps an issue record that the store refused for its values in the rejected file;
    // gives the text for the log.
    std::string Reject(const TIssueCardRecord& record);

    // The latest start of the room that waits in the spool (its file or memory).
    std::optional<TDateTime> PendingStart(const std::string& roomNo) const;

    enum class TDelivery {
        Delivered,  // a chunk went into the store (or the spool was already empty)
        Failed      // nothing went in; logged (once until the reason changes)
    };
    // Delivers the oldest SpoolChunkEntries entries in one transaction: the chunk's issue
    // records in order, and each room's latest start of the chunk once, the rooms in key
    // order (two desks delivering at once take the rooms' rows in the same order). open opens
    // connection when it is closed (and throws why it cannot). A delivered chunk that may
    // come again after a crash (the spool file is removed only once all is delivered) adds
    // nothing twice: records already there are left, starts are the later of the kept and
    // the spooled. The chunk runs without a savepoint per entry (one round trip per entry),
    // and again with them only when the store refuses an entry for its values, which is then
    // set aside alone. Logs the delivery once the spool is empty.
    TDelivery DeliverChunk(TRecordStoreConnection& connection,
                           const std::function<void(TRecordStoreConnection&)>& open,
                           const std::function<void()>& afterCommit);

private:
    // The members below marked "guarded" only with mutex_ held.
    bool PendingLocked() const {
        return unread_ || !entries_.empty() || !unwritten_.empty() || leftOver_;
    }
    void Remember(const TSpoolEntry& entry);
    // Moves what waits in memory to the spool file, in order, as far as it can be written.
    void WriteUnwritten();
    // Reads the file into entries_ (Load, or a delivery after a failed Load); throws.
    void ReadFile();
    void LogDeliveryFailure(const std::string& error, size_t chunk);

    // The steps of DeliverChunk. What one chunk's transaction did.
    struct TChunkResult {
        size_t Added = 0, Present = 0;
        // The records the store refused for their values (into the chunk), with why.
        std::vector<std::pair<const TIssueCardRecord*, std::string>> Refusals;
    };
    // The oldest SpoolChunkEntries entries (reads the file first when it is unread; throws).
    std::vector<TSpoolEntry> OldestEntries();
    // Each room's latest start of the chunk, the rooms in key order, then its issue records
    // in order (into chunk).
    static std::vector<const TSpoolEntry*> DeliveryOrder(const std::vector<TSpoolEntry>& chunk);
    // Runs the entries in one transaction; throws when it is not committed.
    TChunkResult RunChunk(TRecordStoreConnection& connection,
                          const std::vector<const TSpoolEntry*>& ordered,
                          const std::function<void(TRecordStoreConnection&)>& open,
                          const std::function<void()>& afterCommit);
    // Removes the count oldest entries, and the file once nothing is left.
    void RemoveDelivered(size_t count);
    // Counts a delivered chunk and logs its refused records; logs the delivery once the spool
    // is empty.
    void NoteDelivered(const std::vector<TSpoolEntry>& chunk, const TChunkResult& result);

    const TRecordStoreLocation location_;
    TLog log_;
    mutable std::mutex mutex_;
    TRecordSpool spool_;                              // guarded (its appends and removal)
    TRecordSpool rejected_;                           // owner thread only
    std::deque<TSpoolEntry> entries_;                 // guarded: in the file, not delivered
    std::deque<TSpoolEntry> unwritten_;               // guarded: behind the file's entries
    bool unread_ = false;                             // guarded: the file exists, not read
    bool leftOver_ = false;                           // guarded: all delivered, file not removed
    std::string unwrittenError_;                      // guarded: why the file did not take them
    std::map<std::string, TDateTime> pendingStarts_;  // guarded; cleared once all is delivered
    // Owner thread only, from here on.
    std::string lastDeliveryError_;
    // Since the spool was last empty: what the deliveries did, for the log.
    size_t added_ = 0, present_ = 0, starts_ = 0, delivered_ = 0, skippedLines_ = 0;
};
