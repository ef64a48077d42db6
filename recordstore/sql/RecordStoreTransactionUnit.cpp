/*
 * Takes a batch through open, begin, items and commit, and turns a failure at each stage into the
 * TBatchEnd that tells the caller what may be stored. Nothing is retried here. An item reports
 * failure by throwing from Run, and Failed then decides whether the batch goes on.
 */
#include "RecordStoreTransactionUnit.h"

#include <QString>

#include "RecordStoreConnectionUnit.h"

namespace {

bool Shared(const TRecordStoreConnection& connection) {
    return connection.Kind() == TRecordStoreKind::PostgreSQL;
}

// Lets no exception out, so the caller still reports the error that led to the rollback.
void RollBack(TRecordStoreConnection& connection) {
    try {
        connection.Execute(QStringLiteral("rollback"));
    } catch (...) {
        // SQLite has rolled back already; a server that cannot roll back is gone.
        if (Shared(connection)) connection.Close();
    }
}

TBatchResult Ended(TBatchEnd end, std::string error) { return {end, std::move(error)}; }

}  // namespace

TBatchResult RunBatchTransaction(TRecordStoreConnection& connection,
                                 const std::function<void(TRecordStoreConnection&)>& open,
                                 const TBatchItems& items,
                                 const std::function<void()>& afterCommit) {
    try {
        open(connection);
    } catch (...) {
        return Ended(TBatchEnd::NotBegun, CurrentErrorText());
    }
    try {
        connection.Execute(connection.BeginText());
    } catch (...) {
        const std::string error = CurrentErrorText();
        if (Shared(connection)) connection.Close();
        return Ended(TBatchEnd::NotBegun, error);
    }
    // With a Count of 0 the loop is skipped, an empty transaction is committed and afterCommit
    // still runs.
    const bool alone = items.Count == 1 || !items.Savepoints;
    for (size_t i = 0; i < items.Count; ++i) {
        try {
            // One name serves all items, because each savepoint is released before the next is
            // set.
            if (!alone) connection.Execute(QStringLiteral("savepoint batch_item"));
        } catch (...) {
            const std::string error = CurrentErrorText();
            RollBack(connection);
            return Ended(TBatchEnd::Lost, error);
        }
        std::string error;
        bool refused = false;
        try {
            items.Run(i);
        } catch (const TRecordStoreError& failure) {
            error = failure.what();
            // Stays false for exceptions of other types, which say nothing about the values.
            refused = RefusesValues(failure);
        } catch (...) {
            error = CurrentErrorText();
        }
        // Done after success and failure alike, so that no result of the item is still open when
        // its savepoint or the transaction ends.
        connection.ResetStatements();
        if (error.empty()) {
            try {
                if (!alone) connection.Execute(QStringLiteral("release savepoint batch_item"));
            } catch (...) {
                const std::string lost = CurrentErrorText();
                RollBack(connection);
                return Ended(TBatchEnd::Lost, lost);
            }
            continue;
        }
        // Without savepoints the items before this one are undone with it.
        if (!items.Failed(i, error, refused) || (alone && items.Count > 1)) {
            // Failed has been called even where its answer cannot matter. If the second of three
            // items fails without savepoints, the first is undone as well.
            RollBack(connection);
            return Ended(TBatchEnd::Abandoned, error);
        }
        if (alone) {
            // Nothing but the failed item to commit.
            RollBack(connection);
            // Nothing was committed, so afterCommit is not called.
            return Ended(TBatchEnd::Done, {});
        }
        try {
            connection.Execute(QStringLiteral("rollback to savepoint batch_item"));
            // Rolling back to a savepoint leaves it in place; without this release the next item's
            // savepoint would nest inside it.
            connection.Execute(QStringLiteral("release savepoint batch_item"));
        } catch (...) {
            const std::string lost = CurrentErrorText();
            RollBack(connection);
            return Ended(TBatchEnd::Lost, lost);
        }
    }
    try {
        connection.Execute(QStringLiteral("commit"));
        afterCommit();
    } catch (...) {
        // The commit may still have been made (a server's lost acknowledgement, an I/O error
        // after the log reached the disk): the next attempt asks a fresh connection.
        const std::string error = CurrentErrorText();
        connection.Close();
        return Ended(TBatchEnd::CommitUnknown, error);
    }
    return Ended(TBatchEnd::Done, {});
}
