/*
 * Reads the folder's options and yields a check row for a store that is not SQLite or whose
 * configured kind cannot be parsed; otherwise a SQLite store yields nothing. The kind is judged
 * first, then the store is probed, and the file of refused records is looked at only when the
 * probe succeeds.
 */
#include "SharedRecordStoreCheckUnit.h"

#include "CodePageUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreLocationUnit.h"
#include "SysOptionUnit.h"

namespace {

// What the rejected file holds, for the check's row; empty when it holds nothing.
std::string RefusedRecords(const TRecordStoreLocation& location) {
    const std::string file = CodePageToUtf8(location.RejectedFileName);
    try {
        // Lines the reader skipped count as well: 3 records and 2 skipped lines are reported as 5.
        const TSpoolContents contents = TRecordSpool(location.RejectedFileName).Read();
        const std::size_t lines = contents.Records().size() + contents.SkippedLines;
        if (lines == 0) return {};
        return file + " holds " + std::to_string(lines) +
               " issue records the database refused (the daily log says why)";
    } catch (const std::exception& error) {
        // A file that cannot be read is reported through the same return value as a count, so the
        // caller's row shows it too.
        return CodePageToUtf8(error.what());
    }
}

}  // namespace

std::optional<TRecordStoreCheck> CheckSharedRecordStore(const std::string& folder) {
    TSysOption options(folder + "Option.ini");
    options.Load();
    const TRecordStoreLocation location = RecordStoreLocationOf(options, folder);
    const std::string where = CodePageToUtf8(DescribeRecordStore(location));
    // This stands before the SQLite return because an unknown kind still gives a location, which
    // the row names. An empty kind passes.
    if (!options.RecordStoreKind.empty() && !ParseRecordStoreKind(options.RecordStoreKind))
        return TRecordStoreCheck{false, "record store: [RecordStore] Kind = \"" +
                                            CodePageToUtf8(options.RecordStoreKind) +
                                            "\" is neither SQLite nor PostgreSQL; the " + where +
                                            " would be used"};
    if (location.Kind == TRecordStoreKind::SQLite) return std::nullopt;
    const std::string error = ProbeRecordStore(location);
    if (error.empty()) {
        const std::string reachable = "record store: the " + where + " is reachable";
        // Refused records make the row false even though the database answers.
        if (const std::string refused = RefusedRecords(location); !refused.empty())
            return TRecordStoreCheck{false, reachable + "; " + refused};
        return TRecordStoreCheck{true, reachable};
    }
    return TRecordStoreCheck{
        false, "record store: the " + where + " cannot be used: " + CodePageToUtf8(error)};
}
