/*
 * Loads a driver library, asks its optional describe function for a text report and splits that
 * text into findings, one for each non-empty line.
 */
#include "MemberDriverReportUnit.h"

#include <string_view>

#include "MemberDriver.h"
#include "SharedLibraryUnit.h"

std::optional<std::vector<TMemberDriverFinding>> DescribeMemberDriver(
    const std::string& driverFile, const std::string& programFolder) {
    TSharedLibrary library("The member card driver", driverFile);
    const auto describe = reinterpret_cast<VorskMemberDriverDescribeFunction>(
        library.Find(VORSK_MEMBER_DRIVER_DESCRIBE));
    if (describe == nullptr) return std::nullopt;
    std::string folder = programFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string report(8192, '\0');
    describe(folder.c_str(), report.data(), report.size());
    report.resize(report.find('\0'));

    std::vector<TMemberDriverFinding> findings;
    std::string_view rest = report;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // In a last line without a newline end is npos: substr then takes all that is left, and
        // rest becomes empty, which ends the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        TMemberDriverFinding finding;
        // The space belongs to each prefix, so "okay" does not match "ok ". The line "problem no
        // reader" becomes a Problem with the text "no reader"; a line with no known prefix stays a
        // Note and keeps its full text.
        for (auto [prefix, kind] :
             {std::pair{std::string_view("ok "), TMemberDriverFinding::TKind::Ok},
              std::pair{std::string_view("problem "), TMemberDriverFinding::TKind::Problem},
              std::pair{std::string_view("note "), TMemberDriverFinding::TKind::Note}})
            if (line.substr(0, prefix.size()) == prefix) {
                finding.Kind = kind;
                line.remove_prefix(prefix.size());
                break;
            }
        finding.Text = std::string(line);
        findings.push_back(std::move(finding));
    }
    return findings;
}
