#pragma once
// RunBatchTransaction: a batch of items (a batch of live writes, a chunk of the spool) written
// in one transaction of a record store connection.
//
// The connection is opened (open), the transaction begun, and each item run inside a savepoint
// of its own, so that an item the store refuses is undone alone and the others go on; a batch
// of one runs without a savepoint (its failure undoes the whole transaction, which held only
// it), and so does a batch whose items ask for none. Then one commit makes the items durable
// together.
//
// What becomes of the connection when it goes wrong: a failed begin leaves it open on SQLite
// (another program's lock past the busy timeout: the file is still ours to use) and closes it
// on PostgreSQL (a server that cannot begin has gone away); a commit whose outcome is unknown
// (the commit failed, or afterCommit threw) closes it, so that the next attempt asks a fresh
// connection; a rollback that fails closes it on PostgreSQL (on SQLite the transaction has
// rolled back by itself).
//
// Thread: the connection's own thread (the record store's owner thread).

#include <cstddef>
#include <functional>
#include <string>

class TRecordStoreConnection;

// How a batch transaction ended.
enum class TBatchEnd {
    // Committed: every item that did not fail is stored. Also a batch of one whose item
    // failed and was let go: its transaction is rolled back, it held nothing else.
    Done,
    NotBegun,       // the open or the begin failed: no item ran
    Abandoned,      // an item's failure ended the batch (itemFailed said so): rolled back
    Lost,           // the transaction went away under an item (an undo to its savepoint
                    // failed): rolled back, nothing stored
    CommitUnknown,  // the commit failed: the items may or may not be stored
};

struct TBatchResult {
    TBatchEnd End = TBatchEnd::Done;
    std::string Error;  // why, unless Done
};

struct TBatchItems {
    size_t Count = 0;
    // Runs item i's statements; throws on any error.
    std::function<void(size_t i)> Run;
    // Item i failed (error, and whether the store refused its values, so that it would refuse
    // them again). True to go on with the next item (item i undone by its savepoint), false to
    // end the batch (all undone by a rollback).
    std::function<bool(size_t i, const std::string& error, bool refused)> Failed;
    // Without savepoints (fewer round trips, for items that are seldom refused), the first item
    // that fails ends a batch of several (Abandoned), whatever Failed says.
    bool Savepoints = true;
};

// Opens the connection (open throws when it cannot), begins, runs the items, commits and
// calls afterCommit once the commit returned. Never throws: the result says how it ended.
TBatchResult RunBatchTransaction(TRecordStoreConnection& connection,
                                 const std::function<void(TRecordStoreConnection&)>& open,
                                 const TBatchItems& items,
                                 const std::function<void()>& afterCommit);
