#pragma once
// Fixtures for the server's window tests: a temporary program folder with the settings
// objects, and a way to act on a modal window once it is shown.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

class QWidget;

// A temporary folder holding Option.ini, with SysOption and PortOption loaded from it and
// installed as the process-wide objects; everything is removed and reset on destruction.
class TSettingsFolder {
public:
    // optionIni: the file's bytes; none: no Option.ini.
    explicit TSettingsFolder(const std::string* optionIni = nullptr);
    ~TSettingsFolder();

    const std::filesystem::path& Path() const { return temp_.Path(); }
    std::string OptionIniPath() const { return temp_.File("Option.ini"); }
    std::string ReadOptionIni() const { return ReadBytes(OptionIniPath()); }
    TSysOption& Sys() { return *sysOption_; }

private:
    TTempFolder temp_{"vorsk-window"};
    std::unique_ptr<TSysOption> sysOption_;
    std::unique_ptr<TOption> portOption_;
};

// Runs act on the next modal window once it is shown (polling the event loop, bounded).
// Call it before the call that opens the window modally.
void WhenModalShows(std::function<void(QWidget*)> act);

// Types text into the named line edit of a window and clicks its named button.
void TypeAndClick(QWidget* window, const QString& edit, const QString& text, const QString& button);
