#include "StartSequenceUnit.h"

#include "GlobalsUnit.h"
#include "IniFileUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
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
}

TProcessObjects::~TProcessObjects() {
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    PortOption = nullptr;
}
