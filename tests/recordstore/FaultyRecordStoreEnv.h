#pragma once
// TFaultyRecordStoreEnv: the record store's outside world as a test wants it: the real file
// calls and SQLite file layer, which it records and can fail one kind at a time (a full
// disk for the spool or for the database file, a file that may only be read), a hold on the
// owner thread, so that operations asked for meanwhile run as one batch, a hold on the owner
// thread just after its next commit (the middle of a write's batch), and a lost
// acknowledgement of the next commit.
//
// The spool's file calls are counted: opens of a file for reading (the spool read back), and
// syncs of a folder (after a file in it was created or removed).
//
// The SQLite side is a VFS registered under the name "faulty" that passes every call to the
// default VFS; the store's connections use it because SqliteVfs() names it.

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreEnvUnit.h"

namespace vorsk::recordstore_test {

// What the VFS does; process-wide, as the VFS itself is.
struct TVfsFaults {
    std::atomic<bool> diskFull{false};  // every write to a file of the database: SQLITE_FULL
    std::atomic<bool> readOnly{false};  // files are opened for reading only
    std::atomic<int> walSyncs{0};       // syncs of a -wal file
    std::atomic<int> databaseSyncs{0};  // syncs of the database file
    std::atomic<int> databaseOpens{0};  // openings of a database file (a connection's)
    std::atomic<int> lockRefusals{0};   // locks refused as busy (file or -shm)
};

inline TVfsFaults& VfsFaults() {
    static TVfsFaults faults;
    return faults;
}

struct TFaultyFile {
    sqlite3_file base;   // must be first
    sqlite3_file* real;  // the default VFS's file, allocated behind this struct
    bool wal;
};

inline sqlite3_io_methods& FaultyMethods();

inline TFaultyFile* Faulty(sqlite3_file* file) { return reinterpret_cast<TFaultyFile*>(file); }

inline int FaultyClose(sqlite3_file* f) {
    const int rc =
        Faulty(f)->real->pMethods ? Faulty(f)->real->pMethods->xClose(Faulty(f)->real) : SQLITE_OK;
    return rc;
}
inline int FaultyRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return Faulty(f)->real->pMethods->xRead(Faulty(f)->real, b, n, o);
}
inline int FaultyWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (VfsFaults().diskFull) return SQLITE_FULL;
    return Faulty(f)->real->pMethods->xWrite(Faulty(f)->real, b, n, o);
}
inline int FaultyTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return Faulty(f)->real->pMethods->xTruncate(Faulty(f)->real, size);
}
inline int FaultySync(sqlite3_file* f, int flags) {
    ++(Faulty(f)->wal ? VfsFaults().walSyncs : VfsFaults().databaseSyncs);
    return Faulty(f)->real->pMethods->xSync(Faulty(f)->real, flags);
}
inline int FaultyFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Faulty(f)->real->pMethods->xFileSize(Faulty(f)->real, size);
}
inline int FaultyLock(sqlite3_file* f, int lock) {
    const int rc = Faulty(f)->real->pMethods->xLock(Faulty(f)->real, lock);
    if (rc == SQLITE_BUSY) ++VfsFaults().lockRefusals;
    return rc;
}
inline int FaultyUnlock(sqlite3_file* f, int lock) {
    return Faulty(f)->real->pMethods->xUnlock(Faulty(f)->real, lock);
}
inline int FaultyCheckReservedLock(sqlite3_file* f, int* out) {
    return Faulty(f)->real->pMethods->xCheckReservedLock(Faulty(f)->real, out);
}
inline int FaultyFileControl(sqlite3_file* f, int op, void* arg) {
    return Faulty(f)->real->pMethods->xFileControl(Faulty(f)->real, op, arg);
}
inline int FaultySectorSize(sqlite3_file* f) {
    return Faulty(f)->real->pMethods->xSectorSize(Faulty(f)->real);
}
inline int FaultyDeviceCharacteristics(sqlite3_file* f) {
    return Faulty(f)->real->pMethods->xDeviceCharacteristics(Faulty(f)->real);
}
inline int FaultyShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return Faulty(f)->real->pMethods->xShmMap(Faulty(f)->real, page, size, extend, out);
}
inline int FaultyShmLock(sqlite3_file* f, int offset, int n, int flags) {
    const int rc = Faulty(f)->real->pMethods->xShmLock(Faulty(f)->real, offset, n, flags);
    if (rc == SQLITE_BUSY) ++VfsFaults().lockRefusals;
    return rc;
}
inline void FaultyShmBarrier(sqlite3_file* f) {
    Faulty(f)->real->pMethods->xShmBarrier(Faulty(f)->real);
}
inline int FaultyShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Faulty(f)->real->pMethods->xShmUnmap(Faulty(f)->real, deleteFlag);
}

inline sqlite3_io_methods& FaultyMethods() {
    static sqlite3_io_methods methods = {
        2,
        FaultyClose,
        FaultyRead,
        FaultyWrite,
        FaultyTruncate,
        FaultySync,
        FaultyFileSize,
        FaultyLock,
        FaultyUnlock,
        FaultyCheckReservedLock,
        FaultyFileControl,
        FaultySectorSize,
        FaultyDeviceCharacteristics,
        FaultyShmMap,
        FaultyShmLock,
        FaultyShmBarrier,
        FaultyShmUnmap,
        nullptr,
        nullptr,
    };
    return methods;
}

inline sqlite3_vfs* DefaultVfs() {
    static sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

inline int FaultyOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
                      int* outFlags) {
    TFaultyFile* faulty = Faulty(file);
    faulty->real = reinterpret_cast<sqlite3_file*>(faulty + 1);
    faulty->wal = (flags & SQLITE_OPEN_WAL) != 0;
    if (flags & SQLITE_OPEN_MAIN_DB) ++VfsFaults().databaseOpens;
    if (VfsFaults().readOnly && (flags & SQLITE_OPEN_MAIN_DB)) {
        flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        flags |= SQLITE_OPEN_READONLY;
    }
    int dummy = 0;
    const int rc =
        DefaultVfs()->xOpen(DefaultVfs(), name, faulty->real, flags, outFlags ? outFlags : &dummy);
    file->pMethods = faulty->real->pMethods ? &FaultyMethods() : nullptr;
    return rc;
}

// Registers the VFS "faulty" once; the name to give in SqliteVfs().
inline const char* RegisterFaultyVfs() {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs v = *DefaultVfs();
        v.szOsFile = static_cast<int>(sizeof(TFaultyFile)) + DefaultVfs()->szOsFile;
        v.zName = "faulty";
        v.pNext = nullptr;
        v.xOpen = FaultyOpen;
        return v;
    }();
    static const int registered = sqlite3_vfs_register(&vfs, 0);
    (void)registered;
    return "faulty";
}

class TFaultyRecordStoreEnv : public TRecordStoreEnv {
public:
    TFaultyRecordStoreEnv() { vfs_ = RegisterFaultyVfs(); }
    ~TFaultyRecordStoreEnv() override {
        VfsFaults().diskFull = false;
        VfsFaults().readOnly = false;
    }

    // The spool's writes and syncs.
    std::atomic<bool> spoolDiskFull{false};  // a write fails with ENOSPC
    // A nearly full disk: a write of more bytes than this fails with ENOSPC (0: no limit).
    std::atomic<size_t> spoolRoomBytes{0};
    // A full disk that takes no new file either: creating one fails with ENOSPC.
    std::atomic<bool> spoolCreateFails{false};
    std::atomic<int> spoolSyncs{0};
    std::atomic<int> folderSyncs{0};  // syncs of a folder
    std::atomic<int> fileReads{0};    // opens of a file for reading only
    std::atomic<bool> loseNextAcknowledgement{false};
    std::atomic<int> spoolReads{0};  // openings of a spool file for reading
    std::atomic<int> commits{0};     // commits that returned success

    int OpenFile(const std::string& path, int flags, mode_t mode) override {
        const bool folder = (flags & O_DIRECTORY) != 0;
        if (!folder && (flags & O_ACCMODE) == O_RDONLY) ++fileReads;
        if (!folder && (flags & O_ACCMODE) == O_RDONLY && path.ends_with(".spool")) ++spoolReads;
        if (spoolCreateFails && (flags & O_CREAT) && !IdentifyFile(path)) {
            errno = ENOSPC;
            return -1;
        }
        const int fd = TRecordStoreEnv::OpenFile(path, flags, mode);
        if (fd >= 0) {
            std::lock_guard lock(mutex_);
            if (folder)
                folders_.insert(fd);
            else
                folders_.erase(fd);
        }
        return fd;
    }
    bool WriteFile(int fd, std::string_view bytes) override {
        if (spoolDiskFull || (spoolRoomBytes != 0 && bytes.size() > spoolRoomBytes)) {
            errno = ENOSPC;
            return false;
        }
        return TRecordStoreEnv::WriteFile(fd, bytes);
    }
    int SyncFile(int fd) override {
        bool folder = false;
        {
            std::lock_guard lock(mutex_);
            folder = folders_.count(fd) != 0;
        }
        ++(folder ? folderSyncs : spoolSyncs);
        return TRecordStoreEnv::SyncFile(fd);
    }
    std::string SqliteVfs() const override { return vfs_; }

    void AfterCommit() override {
        ++commits;
        {
            std::unique_lock lock(mutex_);
            if (commitHold_ == TCommitHold::Asked) {
                commitHold_ = TCommitHold::Holding;
                changed_.notify_all();
                changed_.wait(lock, [&] { return commitHold_ == TCommitHold::None; });
            }
        }
        if (loseNextAcknowledgement.exchange(false))
            throw TRecordStoreError(
                "server closed the connection unexpectedly (acknowledgement lost)");
    }

    // While held, the owner thread takes no batch: the operations asked for meanwhile wait
    // and run as one batch once released.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        queued_ = 0;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // The owner thread's next commit that returns waits just after it (before a lost
    // acknowledgement, when one is asked for) until ReleaseCommit.
    void HoldNextCommit() {
        std::lock_guard lock(mutex_);
        commitHold_ = TCommitHold::Asked;
    }
    // Waits (bounded) until the owner thread waits after its commit.
    bool WaitForHeldCommit() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return commitHold_ == TCommitHold::Holding; });
    }
    void ReleaseCommit() {
        {
            std::lock_guard lock(mutex_);
            commitHold_ = TCommitHold::None;
        }
        changed_.notify_all();
    }
    // Waits (bounded) until count operations were queued since Hold.
    bool WaitForQueued(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return queued_ >= count; });
    }
    void BeforeBatch() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_; });
    }
    void OperationQueued() override {
        {
            std::lock_guard lock(mutex_);
            ++queued_;
        }
        changed_.notify_all();
    }

private:
    std::string vfs_;
    std::mutex mutex_;
    std::set<int> folders_;  // guarded by mutex_: descriptors opened on a folder
    std::condition_variable changed_;
    bool held_ = false;  // guarded by mutex_
    enum class TCommitHold { None, Asked, Holding };
    TCommitHold commitHold_ = TCommitHold::None;  // guarded by mutex_
    int queued_ = 0;                              // guarded by mutex_
};

}  // namespace vorsk::recordstore_test
