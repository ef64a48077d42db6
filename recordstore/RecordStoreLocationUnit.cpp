/*
 * Turns a program folder, a file name or the settings into a TRecordStoreLocation, and puts such a
 * location into words. RecordStoreLocationIn sets the three file names and the other two makers
 * build on it, so the side files are named in one place. Nothing here touches the disk or a
 * database.
 */
#include "RecordStoreLocationUnit.h"

#include <algorithm>
#include <cctype>

#include "SysOptionUnit.h"

namespace {

// The sizes are compared first because std::equal reads b for as many characters as a has. The
// cast keeps tolower defined for chars that are negative.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

TRecordStoreLocation RecordStoreLocationIn(const std::string& folder) {
    TRecordStoreLocation location;
    location.FileName = folder + "Client.mdb";
    location.SpoolFileName = folder + "IssueCardRecords.spool";
    location.RejectedFileName = folder + "IssueCardRecords.rejected";
    return location;
}

TRecordStoreLocation RecordStoreLocationOfFile(std::string fileName) {
    // In "/data/a.mdb" the slash is at 5 and the folder becomes "/data/"; a bare name gives an
    // empty folder, so the side files are relative too.
    const size_t slash = fileName.rfind('/');
    TRecordStoreLocation location = RecordStoreLocationIn(
        slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1));
    location.FileName = std::move(fileName);
    return location;
}

TRecordStoreLocation RecordStoreLocationOf(const TSysOption& options, const std::string& folder) {
    TRecordStoreLocation location = RecordStoreLocationIn(folder);
    location.Kind =
        ParseRecordStoreKind(options.RecordStoreKind).value_or(TRecordStoreKind::SQLite);
    location.Host = options.RecordStoreHost;
    location.Port = options.RecordStorePort;
    location.Database = options.RecordStoreDatabase;
    location.User = options.RecordStoreUser;
    location.Service = options.RecordStoreService;
    return location;
}

std::optional<TRecordStoreKind> ParseRecordStoreKind(std::string_view text) {
    if (SameLetters(text, "SQLite")) return TRecordStoreKind::SQLite;
    if (SameLetters(text, "PostgreSQL")) return TRecordStoreKind::PostgreSQL;
    return std::nullopt;
}

std::string DescribeRecordStore(const TRecordStoreLocation& location) {
    if (location.Kind == TRecordStoreKind::SQLite) return "SQLite database " + location.FileName;
    std::string text = "PostgreSQL database";
    if (!location.Database.empty()) text += " " + location.Database;
    // A port without a host still shows: 5433 alone gives " on (default host):5433".
    if (!location.Host.empty() || location.Port != 0) {
        text += " on " + (location.Host.empty() ? std::string("(default host)") : location.Host);
        if (location.Port != 0) text.append(":").append(std::to_string(location.Port));
    }
    if (!location.User.empty()) text += " as " + location.User;
    if (!location.Service.empty()) text += " (service " + location.Service + ")";
    return text;
}

// An empty name passes, as no service is then handed on; "a b" is refused at the space.
std::string ServiceNameProblem(std::string_view service) {
    for (char c : service)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return "the service name \"" + std::string(service) +
                   "\" may hold only letters, digits, \"_\", \"-\" and \".\"";
    return {};
}
