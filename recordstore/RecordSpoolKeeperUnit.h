#pragma once
// TSpoolKeeper: the record store's side of its spool. Keeps what the store did not take
// (issue records, rooms' new starts) in the spool file, in order, and in memory what not even
// the spool file takes (a full disk) until the file or the store does; sets aside an issue record
// the store refuses for its values (the rejected file); remembers the rooms' new starts that
// wait in the spool, so that copies use them meanwhile; and delivers the spool to the store,
// exactly once, as soon as it works again.
//
// Owner thread of the record store only.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RecordSpoolUnit.h"
#include "RecordStoreLocationUnit.h"

class TRecordStoreConnection;

class TSpoolKeeper {
public:
    using TLog = std::function<void(const std::string&)>;

    TSpoolKeeper(const TRecordStoreLocation& location, TRecordStoreEnv& env, TLog log);

    // Reads what a spool left by an earlier run holds (its rooms' starts); logs a spool that
    // cannot be read.
    void Load();
    // Whether the spool holds entries (or may: it could not be read), in its file or in
    // memory.
    bool Pending() const { return pending_ || !unwritten_.empty(); }

    // Appends entries to the spool and gives the text for the log: that they are kept, or,
    // when even the spool file cannot be written, that they wait in memory, with every value
    // (the same text then goes to standard error too, in case the log cannot be written
    // either).
    std::string Keep(const std::vector<TSpoolEntry>& entries);
    // At the program's end: puts what waits in memory into the spool file, else lets deliver
    // (a delivery of the spool) try the store once more; logs every value of what is then
    // still only in memory, as lost.
    void Finish(const std::function<void()>& deliver);
    // Keeps an issue record that the store refused for its values in the rejected file;
    // gives the text for the log.
    std::string Reject(const TIssueCardRecord& record);

    // The latest start of the room that waits in the spool (its file or memory).
    std::optional<TDateTime> PendingStart(const std::string& roomNo) const;

    // Delivers the spool on connection in one transaction; open opens connection when it is
    // closed (and throws why it cannot). Logs the delivery or why it failed (once until the
    // reason changes). True when the spool is empty afterwards.
    bool Deliver(TRecordStoreConnection& connection,
                 const std::function<void(TRecordStoreConnection&)>& open,
                 const std::function<void()>& afterCommit);

private:
    void Remember(const TSpoolEntry& entry);
    // Moves what waits in memory to the spool file, in order, as far as it can be written.
    void WriteUnwritten();

    const TRecordStoreLocation location_;
    TRecordSpool spool_;
    TRecordSpool rejected_;
    TLog log_;
    bool pending_ = false;                            // the spool file holds entries
    std::deque<TSpoolEntry> unwritten_;               // behind the file's entries
    std::string unwrittenError_;                      // why the file did not take them
    std::map<std::string, TDateTime> pendingStarts_;  // cleared by a delivery
    std::string lastDeliveryError_;
};
