#include "StartSequenceUnit.h"

#include "GlobalsUnit.h"
#include "LogFileUnit.h"
#include "LogRetentionUnit.h"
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

    logRetention_ =
        std::make_unique<TLogRetention>(folder, sysOption_->LogKeepDays, logFile_.get());
    logRetention_->StartDaily();
}

TProcessObjects::~TProcessObjects() {
    logRetention_.reset();
    LogFile = nullptr;
    logFile_.reset();
    SysOption = nullptr;
    PortOption = nullptr;
}
