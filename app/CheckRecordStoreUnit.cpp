#include "CheckRecordStoreUnit.h"

#include <optional>
#include <string>
#include <string_view>

#include "CodePageUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "SysOptionUnit.h"

namespace {

// What the door lock interface keeps in Client.mdb under the settings in force, as the
// loss a person sees without it; empty when it keeps nothing there.
std::string RecordStoreUse(const TSettingsReport& settings) {
    std::string use;
    if (IntegerInForce(settings, "UseNativeDoorlockDb") != 0)
        use =
            "with UseNativeDoorlockDb=1 a copy card cannot take the start time kept for its "
            "room";
    if (IntegerInForce(settings, "SaveDoorlockRecord") != 0)
        use += std::string(use.empty() ? "" : ", and ") +
               "with SaveDoorlockRecord=1 no issued card is recorded";
    return use;
}

// The value in force of the key of section called name, as code-page text.
std::string TextInForce(const TSettingsReport& settings, std::string_view section,
                        std::string_view name) {
    for (const TSettingReport& key : settings.Keys)
        if (key.Key.Section == section && key.Key.Name == name) return key.InForce;
    return {};
}

// Where [RecordStore] of the settings file puts the store, read as the program reads it at
// start; an unknown Kind is SQLite.
TRecordStoreLocation LocationInForce(const TCheckInput& input) {
    TSysOption options(input.Settings.FileName);
    options.Load();
    return RecordStoreLocationOf(options, input.Folder);
}

// What the rejected file holds, for the check's row; empty when it holds nothing.
std::string RefusedRecords(const TRecordStoreLocation& location) {
    const std::string file = CodePageToUtf8(location.RejectedFileName);
    try {
        const std::size_t lines = RefusedRecordLines(location);
        if (lines == 0) return {};
        return file + " holds " + std::to_string(lines) +
               " issue records the database refused (the daily log says why)";
    } catch (const std::exception& error) {
        return CodePageToUtf8(error.what());
    }
}

// The row of a store that is not the default Client.mdb: a Kind the program does not know
// (usable: false), or the shared PostgreSQL store, reached. Nothing for an SQLite store.
struct TSharedStoreRow {
    bool Usable = false;
    std::string Text;  // UTF-8, one line
};

std::optional<TSharedStoreRow> SharedStoreRow(const TCheckInput& input,
                                              const TRecordStoreLocation& location) {
    const std::string where = CodePageToUtf8(DescribeRecordStore(location));
    const std::string kind = TextInForce(input.Settings, "RecordStore", "Kind");
    if (!kind.empty() && !ParseRecordStoreKind(kind))
        return TSharedStoreRow{
            false, "record store: [RecordStore] Kind = \"" + CodePageToUtf8(kind) +
                       "\" is neither SQLite nor PostgreSQL; the " + where + " would be used"};
    if (location.Kind == TRecordStoreKind::SQLite) return std::nullopt;
    const TMaintenanceResult reached = CheckRecordStore(location);
    if (!reached.Ok)
        return TSharedStoreRow{false, "record store: the " + where +
                                          " cannot be used: " + CodePageToUtf8(reached.Error)};
    const std::string reachable = "record store: the " + where + " is reachable";
    if (const std::string refused = RefusedRecords(location); !refused.empty())
        return TSharedStoreRow{false, reachable + "; " + refused};
    return TSharedStoreRow{true, reachable};
}

}  // namespace

// Client.mdb, read without a change. The door lock interface needs it when a setting has it
// keep rooms' start times or issued cards; every mode opens it at start and logs its absence.
void CheckRecordStore(const TCheckInput& input, TCheckReport& check) {
    const TRecordStoreLocation location = LocationInForce(input);
    const std::string& file = location.FileName;
    const bool doorlock = input.CommandLine.Mode == DoorlockInterfaceMode;
    const std::string use = doorlock ? RecordStoreUse(input.Settings) : std::string();
    // A store that [RecordStore] puts elsewhere (a PostgreSQL database several desks share)
    // is checked by reaching it; only the door lock interface uses it. A shared store that
    // the settings keep empty shares nothing between the desks.
    if (const std::optional<TSharedStoreRow> shared = SharedStoreRow(input, location)) {
        if (shared->Usable)
            check.Ok(shared->Text);
        else if (doorlock)
            check.Problem(shared->Text);
        else
            check.Note(shared->Text);
        if (doorlock && use.empty())
            check.Problem(
                "the shared record store keeps nothing: UseNativeDoorlockDb and "
                "SaveDoorlockRecord are both 0, so a copy card at one desk cannot take the start "
                "time another desk issued, and no issued card is recorded; set both to 1 in "
                "[DoorlockOption]");
        return;
    }
    // Beyond the door lock interface only whether the file is there matters.
    const TMaintenanceResult found = CheckRecordStore(
        location, doorlock ? TRecordStoreCheckScope::Use : TRecordStoreCheckScope::Presence);
    if (found.Missing) {
        if (!use.empty())
            check.Problem("there is no door lock record store " + file + ": " + use +
                          "; create it with VorskPolice --create-record-store");
        else if (doorlock)
            check.Note(
                "there is no Client.mdb: the door lock interface keeps nothing in it "
                "while UseNativeDoorlockDb and SaveDoorlockRecord are 0; every start "
                "writes one daily log entry about it");
        else
            check.Note(
                "there is no Client.mdb: only the door lock interface uses it; every "
                "start writes one daily log entry about it");
        return;
    }
    if (!doorlock) return;
    const std::string fault = CodePageToUtf8(found.Error);
    if (found.Ok) {
        check.Ok("the door lock record store " + file +
                 " opens with the tables T_Room and T_IssueCardRecord and all their columns");
        if (use.empty())
            check.Note("the door lock record store " + file +
                       " keeps nothing while UseNativeDoorlockDb and SaveDoorlockRecord are 0: "
                       "set both to 1 in [DoorlockOption] to keep rooms' start times and issued "
                       "cards");
    } else if (!use.empty())
        check.Problem("the door lock record store " + file + " cannot be used: " + fault + "; " +
                      use);
    else
        check.Note("the door lock record store " + file + " cannot be used: " + fault +
                   "; it keeps nothing while UseNativeDoorlockDb and SaveDoorlockRecord are 0");
}
