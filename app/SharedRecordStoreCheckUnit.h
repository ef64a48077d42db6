#pragma once
// The record store's row of VorskPolice --check when Option.ini's [RecordStore] names a
// store other than the default Client.mdb: which store (kind and where) and whether it can
// be reached with both tables. Changes nothing; a PostgreSQL server that cannot be reached
// is given up after a few seconds.

#include <optional>
#include <string>

struct TRecordStoreCheck {
    bool Reachable = false;
    std::string Text;  // UTF-8, one line
};

// folder ends in "/". Nothing when the settings keep the store in Client.mdb (Kind SQLite
// or empty), which the Client.mdb check covers; an unknown Kind is reported as not usable.
std::optional<TRecordStoreCheck> CheckSharedRecordStore(const std::string& folder);
