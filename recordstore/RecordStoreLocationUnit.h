#pragma once
// Where the door lock record store lives: the SQLite file Client.mdb next to the program (the
// default), or a PostgreSQL database shared by several front desks. Plain values; the
// settings give them (RecordStoreLocationOf), the store and --check read them.
//
// A PostgreSQL location carries no password: libpq reads it from ~/.pgpass, PGPASSFILE or
// the service file (pg_service.conf) of Service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TRecordStoreKind { SQLite, PostgreSQL };

struct TRecordStoreLocation {
    TRecordStoreKind Kind = TRecordStoreKind::SQLite;
    std::string FileName;  // SQLite: the full path of Client.mdb
    // Both kinds: what the store did not take yet (issue records, rooms' new starts), and the
    // spooled issue records the store refused for their values (full paths, beside the program)
    std::string SpoolFileName;
    std::string RejectedFileName;
    // PostgreSQL: each empty (0 for Port) is left to libpq's defaults and the service file.
    std::string Host;  // a name, an address, or the folder of the server's socket
    int32_t Port = 0;
    std::string Database;
    std::string User;
    std::string Service;  // a libpq service name: letters, digits, "_", "-", "." only
};

class TSysOption;

// The SQLite location for a program folder (ending in "/"): Client.mdb,
// IssueCardRecords.spool and IssueCardRecords.rejected in the folder.
TRecordStoreLocation RecordStoreLocationIn(const std::string& folder);
// The SQLite location of the file fileName (native path), with the spool and rejected files
// beside it.
TRecordStoreLocation RecordStoreLocationOfFile(std::string fileName);
// The location the settings ask for ([RecordStore]); an empty or unknown Kind is SQLite.
TRecordStoreLocation RecordStoreLocationOf(const TSysOption& options, const std::string& folder);

// "SQLite" or "PostgreSQL" in any letter case; nothing for any other text.
std::optional<TRecordStoreKind> ParseRecordStoreKind(std::string_view text);

// How the store is named in the log and in --check: "SQLite database <file>" or
// "PostgreSQL database <name> on <host>:<port> as <user> (service <name>)", the parts given.
std::string DescribeRecordStore(const TRecordStoreLocation& location);

// Empty when the service name can be handed to libpq as it is; otherwise why not.
std::string ServiceNameProblem(std::string_view service);
