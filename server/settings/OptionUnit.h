#pragma once
// TOption: the reader port setting of Option.ini (section "DoorlockOption", key "PortName").
// Created and loaded once at start; Save runs on the user interface thread.

#include <string>

#include "SysOptionUnit.h"

// The one key TOption reads.
TSettingKey OptionPortNameKey();

class TOption {
public:
    // Stores the file's full path; reads nothing.
    explicit TOption(std::string fileName);

    // Reads "PortName"; default "COM1". Never writes or creates the file.
    void Load();

    // Writes "PortName". Throws std::runtime_error("Unable to write to <FileName>").
    void Save();

    std::string FileName;
    std::string PortName = "COM1";
};
