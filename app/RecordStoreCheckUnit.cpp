/*
 * Loads Option.ini, works out the store location from it and turns the outcome of a probe into one
 * row of text; a Kind that does not parse ends the check before the probe.
 */
#include "RecordStoreCheckUnit.h"

#include "CodePageUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreLocationUnit.h"
#include "SysOptionUnit.h"

TRecordStoreCheck CheckRecordStore(const std::string& folder) {
    TSysOption options(folder + "Option.ini");
    options.Load();
    const TRecordStoreLocation location = RecordStoreLocationOf(options, folder);
    std::string where = DescribeRecordStore(location);
    // An empty Kind is accepted as it stands. For one that does not parse, the row quotes the
    // setting and names the store that the location resolved to.
    if (!options.RecordStoreKind.empty() && !ParseRecordStoreKind(options.RecordStoreKind))
        return {false, "record store: [RecordStore] Kind = \"" +
                           CodePageToUtf8(options.RecordStoreKind) +
                           "\" is neither SQLite nor PostgreSQL; the " + CodePageToUtf8(where) +
                           " would be used"};
    const std::string error = ProbeRecordStore(location);
    if (error.empty())
        return {true, "record store: the " + CodePageToUtf8(where) + " is reachable"};
    return {false, "record store: the " + CodePageToUtf8(where) +
                       " cannot be used: " + CodePageToUtf8(error)};
}
