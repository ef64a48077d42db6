#include "DriverPluginUnit.h"

namespace driver_plugin {

namespace {

enum : int32_t { StatusOk = 0, StatusFailed = 1, StatusError = 2 };

std::string Named(const TSharedLibrary& library) { return library.Kind() + " " + library.Path(); }

// The driver's message, or a standard text when it wrote none.
std::string MessageOrStandard(const TDriverKind& kind, const char* message) {
    if (*message != '\0') return message;
    return std::string(kind.Name) + " reported an error without a message.";
}

}  // namespace

TSharedLibrary Load(const TDriverKind& kind, const std::string& driverFile) {
    try {
        return TSharedLibrary(kind.Name, driverFile);
    } catch (const TSharedLibraryError& error) {
        throw TDriverError(error.what());
    }
}

void* EntryFunction(const TDriverKind& kind, const TSharedLibrary& library) {
    void* entry = library.Find(kind.EntryFunction);
    if (!entry) throw TDriverError(Named(library) + kind.LacksEntry(kind.EntryFunction));
    return entry;
}

void ThrowRefused(const TDriverKind& kind, const TSharedLibrary& library, const char* message) {
    throw TDriverError(Named(library) +
                       kind.Refused(kind.AbiVersion, MessageOrStandard(kind, message)));
}

std::string TableFault(const TDriverKind& kind, const TSharedLibrary& library,
                       uint32_t tableVersion, bool hasEveryOperation) {
    if (tableVersion != kind.AbiVersion)
        return Named(library) + kind.OtherVersion(tableVersion, kind.AbiVersion);
    if (!hasEveryOperation) return Named(library) + " leaves out an operation";
    return {};
}

bool Outcome(const TDriverKind& kind, int32_t status, const char* message) {
    switch (status) {
        case StatusOk:
            return true;
        case StatusFailed:
            return false;
        case StatusError:
            throw TDriverError(MessageOrStandard(kind, message));
        default:
            if (kind.UnknownStatusIsDriverError)
                throw TDriverError(MessageOrStandard(kind, message));
            throw TDriverError(std::string(kind.Name) + " returned the unknown status " +
                               std::to_string(status));
    }
}

void ThrowError(const std::string& message) { throw TDriverError(message); }

}  // namespace driver_plugin
