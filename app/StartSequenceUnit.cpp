#include "StartSequenceUnit.h"

#include "DoorlockRecordManagerUnit.h"
#include "GlobalsUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"

TProcessObjects::TProcessObjects(const std::string& folder) {
    const std::string optionFile = folder + "Option.ini";
    portOption_ = std::make_unique<TOption>(optionFile);
    portOption_->Load();
    PortOption = portOption_.get();

    logFile_ = std::make_unique<TLogFile>(DailyLogFileName(folder));
    LogFile = logFile_.get();

    sysOption_ = std::make_unique<TSysOption>(optionFile);
    sysOption_->Load();
    SysOption = sysOption_.get();

    try {
        doorlockRecords_ = std::make_unique<TDoorlockRecordManager>(folder + "Client.mdb", LogFile);
        DoorlockRecords = doorlockRecords_.get();
    } catch (const std::exception& error) {
        // The store logs its own open failure; this is only a store that could not be made.
        LogFile->WriteLine(error.what());
    }
}

TProcessObjects::~TProcessObjects() {
    DoorlockRecords = nullptr;
    doorlockRecords_.reset();
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    PortOption = nullptr;
}
