#include "SysOptionUnit.h"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "IniFileUnit.h"
#include "PasswordUnit.h"

namespace {

using TField = std::variant<std::string TSysOption::*, int32_t TSysOption::*, bool TSysOption::*>;

// One row per key of Option.ini, in the order Load reads and Save writes them. The password
// takes its default from the installation, not from this table. Keys of our own beside the
// system's are read only: Save leaves them as the person wrote them.
struct TSysOptionKey {
    std::string_view Section;
    std::string_view Name;
    TField Field;
    int32_t Default;
    // Save writes the key; our own keys beside the system's are only read, so a Save leaves
    // the file with the system's keys and whatever the operator wrote by hand.
    bool Saved;
    // The interfaces that read it.
    TSettingReaders Readers;
    // One line for the person who edits the file (Option.sample.ini shows it).
    std::string_view Meaning;
};

using enum TSettingReaders;

const std::array<TSysOptionKey, 18> SysOptionKeys{{
    {"SysOption", "Password", &TSysOption::Password, 0, true, EveryMode,
     "The administrator password as a salted hash, written by Change Password; never by hand. "
     "Missing: the installation default from Install.ini."},
    {"SysOption", "DoorlockPortNo", &TSysOption::DoorlockPortNo, 8886, true, DoorlockMode,
     "The TCP port of the door lock interface (--mode doorlock)."},
    {"SysOption", "PolicePortNo", &TSysOption::PolicePortNo, 8885, true, PoliceMode,
     "The TCP port of the police interface (the ID card reader)."},
    {"SysOption", "MemberPortNo", &TSysOption::MemberPortNo, 8883, true, MemberMode,
     "The TCP port of the member card interface (--mode member)."},
    {"SysOption", "ScanPortNo", &TSysOption::ScanPortNo, 8881, true, NoMode,
     "Kept and saved for the PMS's installations; no interface listens on it."},
    {"DoorlockOption", "DelayMinutes", &TSysOption::DelayMinutes, 0, true, DoorlockMode,
     "Minutes a guest card starts before the check-in time or moment of issue (negative: "
     "after)."},
    {"DoorlockOption", "DelayMinutes2", &TSysOption::DelayMinutes2, 0, true, DoorlockMode,
     "Minutes a guest card ends after the check-out time."},
    {"DoorlockOption", "UseNativeDoorlockDb", &TSysOption::UseNativeDoorlockDb, 0, true,
     DoorlockMode,
     "1: a new card's start is kept for its room in the record store, and a copy card starts "
     "at it."},
    {"DoorlockOption", "SaveDoorlockRecord", &TSysOption::SaveDoorlockRecord, 0, true, DoorlockMode,
     "1: every issued card is recorded in the record store."},
    {"SysOption", "AllowedPeers", &TSysOption::AllowedPeers, 0, false, EveryMode,
     "IPv4 addresses and prefixes (10.0.0.0/8) that may connect, separated by commas; empty: "
     "every peer. Set it to the PMS's address."},
    {"SysOption", "LogKeepDays", &TSysOption::LogKeepDays, 0, false, EveryMode,
     "Daily logs older than this many days are deleted (at start and once a day); 0 keeps all."},
    {"SysOption", "IdleSeconds", &TSysOption::IdleSeconds, 0, false, EveryMode,
     "A connection silent this many seconds before its request is complete is closed; 0 waits "
     "for ever."},
    {"RecordStore", "Kind", &TSysOption::RecordStoreKind, 0, false, DoorlockMode,
     "SQLite (Client.mdb next to the program; also when empty) or PostgreSQL (a store several "
     "desks share)."},
    {"RecordStore", "Host", &TSysOption::RecordStoreHost, 0, false, DoorlockMode,
     "PostgreSQL: the server's name, address or socket folder; empty: libpq's default."},
    {"RecordStore", "Port", &TSysOption::RecordStorePort, 0, false, DoorlockMode,
     "PostgreSQL: the server's port; 0: libpq's default (5432)."},
    {"RecordStore", "Database", &TSysOption::RecordStoreDatabase, 0, false, DoorlockMode,
     "PostgreSQL: the database; empty: libpq's default."},
    {"RecordStore", "User", &TSysOption::RecordStoreUser, 0, false, DoorlockMode,
     "PostgreSQL: the user; empty: libpq's default. The password comes from ~/.pgpass, never "
     "from here."},
    {"RecordStore", "Service", &TSysOption::RecordStoreService, 0, false, DoorlockMode,
     "PostgreSQL: a service name of pg_service.conf, which may give all of the above."},
}};

// Keeps the trailing slash so that a file name can be appended directly: "/opt/desk/Option.ini"
// gives "/opt/desk/", and a bare "Option.ini" gives an empty string.
std::string FolderOf(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// Joins several lambdas into one object with an overload for each, as std::visit needs. Member
// pointers of different types do not convert into each other, so a type added to TField without a
// lambda in Load and Save stops the build.
template <class... Ts>
struct TOverloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;

}  // namespace

std::vector<TSettingKey> SysOptionKeyList() {
    std::vector<TSettingKey> keys;
    for (const TSysOptionKey& key : SysOptionKeys) {
        TSettingKind kind = TSettingKind::Integer;
        if (std::holds_alternative<bool TSysOption::*>(key.Field)) kind = TSettingKind::Boolean;
        if (auto* text = std::get_if<std::string TSysOption::*>(&key.Field))
            kind = *text == &TSysOption::Password ? TSettingKind::Password : TSettingKind::Text;
        // An empty Kind is the store next to the program: the default says which it is.
        const std::string_view textDefault = std::get_if<std::string TSysOption::*>(&key.Field) &&
                                                     *std::get_if<std::string TSysOption::*>(
                                                         &key.Field) == &TSysOption::RecordStoreKind
                                                 ? std::string_view("SQLite")
                                                 : std::string_view();
        keys.push_back({key.Section, key.Name, kind, key.Default, textDefault, key.Saved,
                        key.Meaning, key.Readers});
    }
    return keys;
}

std::string_view SysOptionKeyName(int32_t TSysOption::*field) {
    for (const TSysOptionKey& key : SysOptionKeys) {
        const auto* integer = std::get_if<int32_t TSysOption::*>(&key.Field);
        if (integer && *integer == field) return key.Name;
    }
    return {};
}

TSysOption::TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

// Overwrites the field of every row, so changes in memory that were not saved are lost; FileName
// has no row and stays.
void TSysOption::Load() {
    const TIniFile file(FileName);
    for (const TSysOptionKey& key : SysOptionKeys) {
        std::visit(TOverloaded{
                       [&](std::string TSysOption::*field) {
                           // The installation default is an argument, so it is fetched on each
                           // Load even when the file holds a password. It is looked up by the
                           // folder of FileName.
                           this->*field = field == &TSysOption::Password
                                              ? file.ReadString(
                                                    key.Section, key.Name,
                                                    InstallationDefaultPassword(FolderOf(FileName)))
                                              : file.ReadString(key.Section, key.Name, "");
                       },
                       [&](int32_t TSysOption::*field) {
                           this->*field = file.ReadInteger(key.Section, key.Name, key.Default);
                       },
                       [&](bool TSysOption::*field) {
                           this->*field = file.ReadBool(key.Section, key.Name, key.Default != 0);
                       },
                   },
                   key.Field);
    }
}

void TSysOption::Save() {
    // The file never receives a password in clear: a plain value left by an earlier
    // installation (or the empty default) is stored as its hash from now on.
    if (!IsPasswordHash(Password)) Password = HashPassword(Password);
    // The hash is for the owner's eyes only, also in a file first copied with the usual
    // 0644; every rewrite keeps the permissions set here.
    ::chmod(FileName.c_str(), S_IRUSR | S_IWUSR);

    TIniFile file(FileName);
    for (const TSysOptionKey& key : SysOptionKeys) {
        if (!key.Saved) continue;
        std::visit(TOverloaded{
                       [&](std::string TSysOption::*field) {
                           file.WriteString(key.Section, key.Name, this->*field);
                       },
                       [&](int32_t TSysOption::*field) {
                           file.WriteInteger(key.Section, key.Name, this->*field);
                       },
                       [&](bool TSysOption::*field) {
                           file.WriteBool(key.Section, key.Name, this->*field);
                       },
                   },
                   key.Field);
    }
}
