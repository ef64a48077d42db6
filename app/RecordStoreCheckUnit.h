#pragma once
// The record store's row of VorskPolice --check: the store Option.ini's [RecordStore] names
// (kind and where) and whether it can be reached with both tables. Opens the store
// read-only and changes nothing; a PostgreSQL server that cannot be reached is given up
// after a few seconds.

#include <string>

struct TRecordStoreCheck {
    bool Reachable = false;
    std::string Text;  // UTF-8, one line
};

// folder ends in "/".
TRecordStoreCheck CheckRecordStore(const std::string& folder);
