#include "CheckDevicesUnit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "CodePageUnit.h"
#include "DoorlockDriver.h"
#include "DoorlockDriverUnit.h"
#include "MemberDriver.h"
#include "MemberDriverReportUnit.h"
#include "MemberDriverUnit.h"
#include "VorskLibraryUnit.h"

void CheckReaderLibrary(const TCheckInput& input, TCheckReport& check) {
    const std::string library = input.Folder + "libVorsk.so";
    try {
        TVorskLibrary binding(library);
        check.Ok("the reader library " + library + " loads with all its functions");
        // A reader that is not attached now is a note, not a problem: the server starts
        // without it.
        if (const auto description = binding.DescribeReader()) {
            const std::string line = "reader: " + *description;
            if (description->starts_with("no "))
                check.Note(line);
            else
                check.Ok(line);
        }
    } catch (const std::exception& error) {
        check.Problem(error.what());
    }
}

namespace {

// A fresh empty folder for a driver opened only to be checked, removed with what the
// driver left in it: a driver keeps its files in the folder it is opened for, and the
// check changes none of the program folder's.
class TScratchFolder {
public:
    TScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorskpolice-check-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder for the driver could be made in " +
                                     pattern.substr(0, pattern.rfind('/')) + " (" +
                                     std::strerror(errno) + ")");
        path_ = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    // The folder, ending in "/".
    std::string Path() const { return path_ + "/"; }

private:
    std::string path_;
};

bool HasDriverFile(const TCheckInput& input, TCheckReport& check) {
    if (!input.CommandLine.DriverFile.empty()) return true;
    check.Note(std::string("no --driver: the ") + CheckedModeName(input.CommandLine.Mode) +
               " device slot stays empty and every request is answered as failed");
    return false;
}

}  // namespace

// The driver is opened and released as at a start, by the device's own loader (its entry
// function, the interface version, the table), but for a scratch folder.
void CheckDoorlockDriver(const TCheckInput& input, TCheckReport& check) {
    if (!HasDriverFile(input, check)) return;
    try {
        TScratchFolder scratch;
        TDoorlockDriver driver(input.CommandLine.DriverFile, scratch.Path());
        check.Ok("the door lock driver " + input.CommandLine.DriverFile +
                 " opens and speaks interface version " +
                 std::to_string(VORSK_DOORLOCK_ABI_VERSION));
    } catch (const TDoorlockDriverError& error) {
        check.Problem(CodePageToUtf8(error.what()));
    } catch (const std::exception& error) {
        check.Problem(error.what());
    }
}

void CheckMemberDriver(const TCheckInput& input, TCheckReport& check) {
    if (!HasDriverFile(input, check)) return;
    try {
        if (const auto findings =
                DescribeMemberDriver(input.CommandLine.DriverFile, input.Folder)) {
            for (const TMemberDriverFinding& finding : *findings) {
                if (finding.Kind == TMemberDriverFinding::TKind::Ok)
                    check.Ok(finding.Text);
                else if (finding.Kind == TMemberDriverFinding::TKind::Problem)
                    check.Problem(finding.Text);
                else
                    check.Note(finding.Text);
            }
            return;
        }
        TScratchFolder scratch;
        TMemberDriver driver(input.CommandLine.DriverFile, scratch.Path());
        check.Ok("the member card driver " + input.CommandLine.DriverFile +
                 " opens and speaks interface version " + std::to_string(VORSK_MEMBER_ABI_VERSION));
    } catch (const std::exception& error) {
        check.Problem(CodePageToUtf8(error.what()));
    }
}
