#pragma once
// TRecordStoreEnv: what the record store asks of the world outside its database connection:
// the identity of the store's file, the calls that write the spool, the SQLite file layer
// (VFS) its connections use, and two points in the owner thread's work. The store takes one at
// construction; DefaultRecordStoreEnv() is the real one. Tests substitute a fake that
// records the calls and fails one of them, as a disk that is full, a file that is replaced or
// a server whose acknowledgement is lost would.
//
// Every call may come from the store's owner thread; the file calls also from --check.
// An implementation must be thread-safe and outlive every store that uses it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Device and inode of a file: two different files never have the same identity at once.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};

class TRecordStoreEnv {
public:
    virtual ~TRecordStoreEnv() = default;

    // The file at path now; nothing when there is none (or it cannot be looked at).
    virtual std::optional<TFileIdentity> IdentifyFile(const std::string& path);

    // The file calls of the spool, as their POSIX namesakes: -1 with errno on failure.
    virtual int OpenFile(const std::string& path, int flags, mode_t mode);
    virtual bool WriteFile(int fd, std::string_view bytes);  // all of bytes, or false
    virtual int SyncFile(int fd);
    virtual int RemoveFile(const std::string& path);

    // The name of the SQLite VFS the store's SQLite connections open their file with; empty
    // for SQLite's default.
    virtual std::string SqliteVfs() const { return {}; }

    // Owner thread: operations are queued and a batch is about to be taken. A fake may wait
    // here, so that the operations asked for meanwhile run as one batch.
    virtual void BeforeBatch() {}
    // Caller thread: an operation was queued (a fake counts them). Called with the owner's
    // lock held: it must not call into the store.
    virtual void OperationQueued() {}
    // Owner thread: a commit returned success. A fake may throw TRecordStoreError here, as when
    // the server made the commit but its acknowledgement was lost on the way.
    virtual void AfterCommit() {}
};

// The real world: POSIX calls, SQLite's default VFS, no waits.
TRecordStoreEnv& DefaultRecordStoreEnv();
