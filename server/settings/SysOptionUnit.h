#pragma once
// TSysOption: the system settings of Option.ini (sections "SysOption" and "DoorlockOption").
// Created and loaded once at start on the user interface thread; Save runs on the user
// interface thread; connection threads only read the door lock options.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TSysOption;

enum class TSettingKind { Text, Integer, Boolean, Password };

// The interfaces that read a key: every mode, one mode alone (its port and the options of its
// devices), or none (a key kept in the file for the system only). The interface mode table
// (InterfaceModeUnit.h) names each mode's value.
enum class TSettingReaders { EveryMode, DoorlockMode, PoliceMode, MemberMode, NoMode };

// One key of Option.ini as the settings objects read it: where it stands, how its value is
// read, and the value in force when it is missing or unusable.
struct TSettingKey {
    std::string_view Section;
    std::string_view Name;
    TSettingKind Kind;
    int32_t Default;               // integers and Booleans (0 false, 1 true)
    std::string_view TextDefault;  // text keys; the password's comes from the installation
    bool Saved;                    // written by Save; keys of our own are only read
    std::string_view Meaning;      // one line for the person who edits the file
    TSettingReaders Readers = TSettingReaders::EveryMode;
};

// The name of the key that holds this port field of TSysOption (e.g. "PolicePortNo"); empty
// for a field the table does not hold.
std::string_view SysOptionKeyName(int32_t TSysOption::*field);

// The keys TSysOption reads, in the order Load reads them.
std::vector<TSettingKey> SysOptionKeyList();

class TSysOption {
public:
    // Stores the file's full path; reads nothing.
    explicit TSysOption(std::string fileName);

    // Reads the nine keys of the system and those of our own in table order; a missing
    // file, section, key or an unusable value gives the key's default. Never writes or
    // creates the file.
    void Load();

    // Writes the nine fields to their keys in table order, each key at once; AllowedPeers and
    // LogKeepDays are never written. The password is
    // always written in its hashed form (a plain legacy value is replaced by its hash). The
    // file is made readable and writable by its owner only first.
    // Throws std::runtime_error("Unable to write to <FileName>") when a key cannot be
    // written; the keys written before it stay written.
    void Save();

    int32_t DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t PolicePortNo = 8885;
    int32_t MemberPortNo = 8883;
    int32_t ScanPortNo = 8881;
    std::string FileName;
    // The administrator password in its stored form: a hash line, or a plain legacy value.
    std::string Password;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
    // [SysOption] AllowedPeers: IPv4 addresses and prefixes the listener accepts
    // connections from, separated by commas or blanks; empty = every peer.
    std::string AllowedPeers;
    // [SysOption] LogKeepDays: daily logs older than this many days are deleted; 0 (or less)
    // keeps every log.
    int32_t LogKeepDays = 0;
    // [SysOption] IdleSeconds: a connection that sends no byte for this many seconds before
    // its request is complete is closed; 0 or less waits for ever. Read by Load, never
    // written by Save.
    int32_t IdleSeconds = 0;
    // [RecordStore]: where the door lock record store lives. Kind "SQLite" (Client.mdb next
    // to the program; also for an empty or unknown value) or "PostgreSQL"; for PostgreSQL
    // Host (a name, an address or the server's socket folder), Port (0: libpq's default),
    // Database, User and Service (a libpq service name); each left empty is left to libpq's
    // defaults and the service file. Never a password: libpq's password or service file
    // gives it. Read by Load, never written by Save.
    std::string RecordStoreKind;
    std::string RecordStoreHost;
    int32_t RecordStorePort = 0;
    std::string RecordStoreDatabase;
    std::string RecordStoreUser;
    std::string RecordStoreService;
};
