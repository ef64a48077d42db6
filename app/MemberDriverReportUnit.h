#pragma once
// The member card driver's part of `--check`: a driver that exports
// VorskMemberDriverDescribe (member/MemberDriver.h) reports on itself, its settings in the
// program folder and its device (the PC/SC driver: whether pcscd answers, the readers, a
// card on them, the site key's state). Called on the thread that runs the check.

#include <optional>
#include <string>
#include <vector>

struct TMemberDriverFinding {
    enum class TKind { Ok, Note, Problem };
    TKind Kind = TKind::Note;
    std::string Text;  // UTF-8
};

// The driver's findings; nothing when it has no VorskMemberDriverDescribe (the caller then
// opens it as at a start). Throws TSharedLibraryError when the library cannot be loaded.
std::optional<std::vector<TMemberDriverFinding>> DescribeMemberDriver(
    const std::string& driverFile, const std::string& programFolder);
