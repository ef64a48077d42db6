#include "StartSequenceUnit.h"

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
#include "RecordStoreLocationUnit.h"
#include "SysOptionUnit.h"

TProcessObjects::TProcessObjects(const std::string& folder) {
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

    // Without a writable folder there is no daily log, and the reader cannot leave its card
    // files, so every police request is answered empty: say so where it can be seen.
    if (::access(folder.c_str(), W_OK) != 0) {
        const std::string warning = "The program folder " + folder + " cannot be written (" +
                                    std::strerror(errno) +
                                    "): no daily log, and the reader cannot leave its card files";
        logFile_->WriteLine(warning);
        std::cerr << "VorskPolice: " << warning << std::endl;
    }

    try {
        doorlockRecords_ = std::make_unique<TDoorlockRecordManager>(
            RecordStoreLocationOf(*sysOption_, folder), LogFile);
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
