#include "StartSequenceUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "DoorlockRecordManagerUnit.h"
#include "GlobalsUnit.h"
#include "IniFileUnit.h"
#include "LogFileUnit.h"
#include "LogRetentionUnit.h"
#include "OptionUnit.h"
#include "PasswordUnit.h"
#include "RecordStoreLocationUnit.h"
#include "SysOptionUnit.h"

namespace {

const char* ModeText(int32_t mode) {
    switch (mode) {
        case DoorlockInterfaceMode:
            return "the door lock interface";
        case MemberInterfaceMode:
            return "the member card interface";
        default:
            return "the police interface";
    }
}

}  // namespace

TProcessObjects::TProcessObjects(const std::string& folder, int32_t mode) {
    const std::string optionFile = folder + "Option.ini";
    // What a write cut off by a crash left behind may hold the password hash.
    TIniFile(optionFile).RemoveStaleTempFiles();
    TIniFile(folder + "Install.ini").RemoveStaleTempFiles();
    portOption_ = std::make_unique<TOption>(optionFile);
    portOption_->Load();
    PortOption = portOption_.get();

    logFile_ = std::make_unique<TLogFile>(DailyLogFileName(folder));
    LogFile = logFile_.get();

    sysOption_ = std::make_unique<TSysOption>(optionFile);
    sysOption_->Load();
    SysOption = sysOption_.get();
    if (sysOption_->Password == UnreadableDefaultPassword)
        logFile_->WriteLine(folder + "Install.ini cannot be read (" +
                            InstallIniReadError(folder).value_or("") +
                            "): no administrator password is accepted (closing, Options, the "
                            "password change) until the server's user can read it");

    // Without a writable folder there is no daily log, and the reader cannot leave its card
    // files, so every police request is answered empty: say so where it can be seen.
    if (::access(folder.c_str(), W_OK) != 0) {
        const std::string warning = "The program folder " + folder + " cannot be written (" +
                                    std::strerror(errno) +
                                    "): no daily log, and the reader cannot leave its card files";
        logFile_->WriteLine(warning);
        std::cerr << "VorskPolice: " << warning << std::endl;
    }

    // A missing Client.mdb is said once, with the file and the mode, in place of the store's
    // own open failure, which names neither. Only the door lock interface uses the store.
    const TRecordStoreLocation location = RecordStoreLocationOf(*sysOption_, folder);
    TLogFile* storeLog = logFile_.get();
    bool missingFileSaid = false;
    struct stat status {};
    if (location.Kind == TRecordStoreKind::SQLite &&
        ::stat(location.FileName.c_str(), &status) != 0 && errno == ENOENT) {
        if (mode == DoorlockInterfaceMode) {
            logFile_->WriteLine("There is no door lock record store " + location.FileName + ": " +
                                ModeText(mode) +
                                " keeps no room's start time and no issued card until it is "
                                "created with VorskPolice --create-record-store");
            missingFileSaid = true;
        } else {
            logFile_->WriteLine("There is no door lock record store " + location.FileName + ": " +
                                ModeText(mode) + " does not need it");
            storeLog = nullptr;
        }
    }
    try {
        doorlockRecords_ = std::make_unique<TDoorlockRecordManager>(
            location, storeLog, DefaultRecordStoreEnv(), missingFileSaid);
        DoorlockRecords = doorlockRecords_.get();
    } catch (const std::exception& error) {
        // The store logs its own open failure; this is only a store that could not be made.
        LogFile->WriteLine(error.what());
    }

    logRetention_ =
        std::make_unique<TLogRetention>(folder, sysOption_->LogKeepDays, logFile_.get());
    logRetention_->StartDaily();
}

TProcessObjects::~TProcessObjects() {
    logRetention_.reset();
    DoorlockRecords = nullptr;
    doorlockRecords_.reset();
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    PortOption = nullptr;
}
