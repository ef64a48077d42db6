#pragma once
// The first steps of the start: the temporary files that a crash left beside Option.ini and
// Install.ini are removed, then the settings objects and the daily log are created from the
// program folder in this order: PortOption (loaded), LogFile (named after today),
// SysOption (loaded). Sets the process-wide pointers; on release clears them and releases
// the log. Lives on the user interface thread for the whole run.

#include <memory>
#include <string>

class TOption;
class TLogFile;
class TSysOption;

class TProcessObjects {
public:
    // folder ends in "/".
    explicit TProcessObjects(const std::string& folder);
    ~TProcessObjects();
    TProcessObjects(const TProcessObjects&) = delete;
    TProcessObjects& operator=(const TProcessObjects&) = delete;

private:
    std::unique_ptr<TOption> portOption_;
    std::unique_ptr<TLogFile> logFile_;
    std::unique_ptr<TSysOption> sysOption_;
};
