#pragma once
// The first steps of the start, from the program folder: the temporary files that a crash
// left beside Option.ini and Install.ini are removed, then come in this order: PortOption
// (loaded), LogFile (named after today), SysOption (loaded), DoorlockRecords (Client.mdb or the
// [RecordStore] database; in every interface mode; a store that cannot be opened is one log
// entry; a missing Client.mdb is one entry naming the file and the mode: a note in the police
// and member card modes, which do not use it), then the deletion
// of old daily logs (LogKeepDays) on a thread of its own, at once and once a day. Sets the
// process-wide pointers; on release clears them and releases the store, then the log. Lives
// on the user interface thread for the whole run; release it after the devices.

#include <cstdint>
#include <memory>
#include <string>

#include "GlobalsUnit.h"

class TOption;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;
class TLogRetention;

class TProcessObjects {
public:
    // folder ends in "/"; mode is the interface mode the run will install.
    explicit TProcessObjects(const std::string& folder, int32_t mode = PoliceInterfaceMode);
    ~TProcessObjects();
    TProcessObjects(const TProcessObjects&) = delete;
    TProcessObjects& operator=(const TProcessObjects&) = delete;

private:
    std::unique_ptr<TOption> portOption_;
    std::unique_ptr<TLogFile> logFile_;
    std::unique_ptr<TSysOption> sysOption_;
    std::unique_ptr<TDoorlockRecordManager> doorlockRecords_;
    std::unique_ptr<TLogRetention> logRetention_;
};
