#include "SharedRecordStoreCheckUnit.h"

#include "CodePageUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreLocationUnit.h"
#include "SysOptionUnit.h"

std::optional<TRecordStoreCheck> CheckSharedRecordStore(const std::string& folder) {
    TSysOption options(folder + "Option.ini");
    options.Load();
    const TRecordStoreLocation location = RecordStoreLocationOf(options, folder);
    const std::string where = CodePageToUtf8(DescribeRecordStore(location));
    if (!options.RecordStoreKind.empty() && !ParseRecordStoreKind(options.RecordStoreKind))
        return TRecordStoreCheck{false, "record store: [RecordStore] Kind = \"" +
                                            CodePageToUtf8(options.RecordStoreKind) +
                                            "\" is neither SQLite nor PostgreSQL; the " + where +
                                            " would be used"};
    if (location.Kind == TRecordStoreKind::SQLite) return std::nullopt;
    const std::string error = ProbeRecordStore(location);
    if (error.empty()) return TRecordStoreCheck{true, "record store: the " + where + " is reachable"};
    return TRecordStoreCheck{false, "record store: the " + where +
                                        " cannot be used: " + CodePageToUtf8(error)};
}
