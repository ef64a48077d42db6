#pragma once
// TServiceStatus: the headless server's STATUS= line for the service manager: the interface
// mode, its port, the requests answered, the last failure, the record store's state and the
// spool's length. Created by the headless run before its listener; every member may be called
// from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "MessageHandlerUnit.h"

class TDoorlockRecordManager;
struct TServiceCounts;
struct TServiceHealthReport;

class TServiceStatus {
public:
    TServiceStatus(int32_t mode, int32_t port);

    // plug with handlers that count each request they answered (HandleMessage returned) and
    // note the failure of one that threw. The counts live as long as the plug's copies.
    TInterfacePlug Counting(TInterfacePlug plug) const;
    // Keeps text (UTF-8) as the last failure.
    void NoteFailure(const std::string& text) const;

    // The line: health first when it is not healthy; store may be null (no store).
    std::string Text(const TServiceHealthReport& health, const TDoorlockRecordManager* store) const;

private:
    const int32_t mode_;
    const int32_t port_;
    std::shared_ptr<TServiceCounts> state_;
};
