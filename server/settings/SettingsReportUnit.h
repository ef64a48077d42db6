#pragma once
// What the settings objects would read from Option.ini, key by key, with where each value
// comes from: the report of VorskPolice --check. Reads the file (and Install.ini for the
// password's default); writes nothing.

#include <string>
#include <vector>

#include "SysOptionUnit.h"

enum class TValueOrigin {
    File,        // the file's value is in force
    NoFile,      // default: there is no Option.ini
    Unreadable,  // default: Option.ini cannot be read
    NoSection,   // default: the key's section is missing
    NoKey,       // default: the key is missing from its section
    Unusable,    // default: the file's value is not a usable value of the key's type
};

struct TSettingReport {
    TSettingKey Key;
    // The value in force as code-page text; for the password only a description of its
    // form, never the value.
    std::string InForce;
    TValueOrigin Origin = TValueOrigin::NoFile;
    // The file's text for the key when it differs from InForce (a hexadecimal form, an
    // unusable value); empty otherwise.
    std::string FileText;
};

struct TSettingsReport {
    std::string FileName;
    bool FileExists = false;
    int ReadError = 0;                 // errno when the file exists but cannot be read
    bool ByteOrderMark = false;        // the file begins with a UTF-8 byte order mark
    std::vector<TSettingReport> Keys;  // TSysOption's keys in table order, then TOption's
};

// folder ends in "/"; the report of folder + "Option.ini".
TSettingsReport ReportSettings(const std::string& folder);
