#pragma once
// TDriverPlugin: a device driver plug-in, the shared library of one device kind that exports
// one versioned entry function giving back a table of operations (doorlock/DoorlockDriver.h,
// member/MemberDriver.h). It loads the library through TSharedLibrary, opens the driver for
// the program folder, refuses a table of another interface version or without an operation,
// releases the table before the library is unloaded, and runs every driver call under one
// lock, turning the call's status into a result or a TDriverError. The device adapters
// (TDoorlockDriver, TMemberDriver) are built on it and only pass their arguments.
//
// A table of every kind begins with abiVersion, context and Release, and every operation
// returns 0 (success), 1 (failure) or 2 (an error with a message in the host's buffer).

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "SharedLibraryUnit.h"

// A driver that cannot be used (missing, not a driver of its kind, of another interface
// version, refusing to start, leaving out an operation) or an error a driver reported. The
// message is code-page text, like every error text, fit to show a person; a driver's own
// message is passed on as it wrote it.
class TDriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What differs between the device kinds, from their driver headers. The wordings follow
// "<Name> <file>" in the error texts.
struct TDriverKind {
    const char* Name;           // "The door lock driver": begins every error text
    const char* EntryFunction;  // the one function a driver exports
    uint32_t AbiVersion;        // the interface version this program speaks
    // A library without the entry function; entry is EntryFunction.
    std::string (*LacksEntry)(const char* entry);
    // An entry that gives no table, with the driver's message (or a standard text).
    std::string (*Refused)(uint32_t hostVersion, const std::string& message);
    // A table of another interface version.
    std::string (*OtherVersion)(uint32_t tableVersion, uint32_t hostVersion);
    // True when a status that is none of the three is an error with the driver's message,
    // false when it is an error naming the status.
    bool UnknownStatusIsDriverError;
};

namespace driver_plugin {

// The parts that do not depend on the table's type (DriverPluginUnit.cpp).
TSharedLibrary Load(const TDriverKind& kind, const std::string& driverFile);
void* EntryFunction(const TDriverKind& kind, const TSharedLibrary& library);
[[noreturn]] void ThrowRefused(const TDriverKind& kind, const TSharedLibrary& library,
                               const char* message);
// The refusal of a table of another version or without an operation, or "" for a usable one.
std::string TableFault(const TDriverKind& kind, const TSharedLibrary& library,
                       uint32_t tableVersion, bool hasEveryOperation);
bool Outcome(const TDriverKind& kind, int32_t status, const char* message);
[[noreturn]] void ThrowError(const std::string& message);

}  // namespace driver_plugin

// Table: the driver table of the kind; ErrorSize: the size of the message buffer the host
// passes to every call, NUL included.
template <class Table, std::size_t ErrorSize>
class TDriverPlugin {
public:
    using TOpen = const Table* (*)(uint32_t, const char*, char*, std::size_t);
    using TMessage = std::array<char, ErrorSize>;

    // Loads the driver from its absolute path and opens it for programFolder (ending in "/").
    // hasEveryOperation tells whether a table of this version holds every operation the host
    // calls. Throws TDriverError, having released a table it refuses. User interface thread,
    // at start.
    TDriverPlugin(const TDriverKind& kind, const std::string& driverFile,
                  const std::string& programFolder, bool (*hasEveryOperation)(const Table&))
        : kind_(kind), library_(driver_plugin::Load(kind, driverFile)) {
        const auto open = reinterpret_cast<TOpen>(driver_plugin::EntryFunction(kind_, library_));
        TMessage message{};
        const Table* table =
            open(kind_.AbiVersion, programFolder.c_str(), message.data(), message.size());
        message.back() = '\0';
        if (!table) driver_plugin::ThrowRefused(kind_, library_, message.data());
        const std::string fault = driver_plugin::TableFault(
            kind_, library_, table->abiVersion,
            table->abiVersion == kind_.AbiVersion && hasEveryOperation(*table));
        if (!fault.empty()) {
            if (table->Release) table->Release(table->context);
            driver_plugin::ThrowError(fault);
        }
        table_ = table;
    }
    // Releases the table, then unloads the library. No call may be running.
    ~TDriverPlugin() {
        if (table_->Release) table_->Release(table_->context);
    }
    TDriverPlugin(const TDriverPlugin&) = delete;
    TDriverPlugin& operator=(const TDriverPlugin&) = delete;

    // The driver's table, valid for the life of this object.
    const Table& Driver() const { return *table_; }

    // Runs call(context, message, messageSize) -> status holding the one lock of the driver,
    // so that the driver never sees two calls at once: true for success, false for failure;
    // an error throws TDriverError. Any thread.
    template <class Call>
    bool Run(Call call) {
        TMessage message{};
        int32_t status;
        {
            std::lock_guard lock(mutex_);
            status = call(table_->context, message.data(), message.size());
        }
        message.back() = '\0';
        return driver_plugin::Outcome(kind_, status, message.data());
    }

private:
    const TDriverKind& kind_;  // a constant of the adapter, outlives every plug-in
    TSharedLibrary library_;   // destroyed last: the table's code lives in it
    const Table* table_ = nullptr;
    std::mutex mutex_;  // held for the whole of every driver call
};
