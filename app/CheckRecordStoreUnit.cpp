#include "CheckRecordStoreUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "CodePageUnit.h"
#include "RecordStoreCheckUnit.h"
#include "RecordStoreLocationUnit.h"
#include "SharedRecordStoreCheckUnit.h"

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

// Client.mdb, read without a change. The door lock interface needs it when a setting has it

}  // namespace

// keep rooms' start times or issued cards; every mode opens it at start and logs its absence.
void CheckRecordStore(const TCheckInput& input, TCheckReport& check) {
    const std::string file = RecordStoreLocationIn(input.Folder).FileName;
    const bool doorlock = input.CommandLine.Mode == DoorlockInterfaceMode;
    const std::string use = doorlock ? RecordStoreUse(input.Settings) : std::string();
    // A store that [RecordStore] puts elsewhere (a PostgreSQL database several desks share)
    // is checked by reaching it; only the door lock interface uses it. A shared store that
    // the settings keep empty shares nothing between the desks.
    if (const std::optional<TRecordStoreCheck> shared = CheckSharedRecordStore(input.Folder)) {
        if (shared->Reachable)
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
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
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
    std::string fault = CodePageToUtf8(RecordStoreFault(file));
    if (fault.empty() && ::access(file.c_str(), R_OK | W_OK) != 0)
        fault = std::string("it cannot be written (") + std::strerror(errno) + ")";
    if (fault.empty()) {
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
