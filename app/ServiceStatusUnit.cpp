/*
 * Wraps message handlers so that answered requests are counted and exceptions noted, and builds
 * one status line from that, the health report and the record store. Counting puts a
 * TCountingHandler around each handler a plug creates. Handlers and TServiceStatus share one
 * TServiceCounts through shared_ptr, so a handler can go on counting after the TServiceStatus is
 * gone.
 */
#include "ServiceStatusUnit.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include "CodePageUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"
#include "ServiceHealthUnit.h"

struct TServiceCounts {
    // Handler threads raise this without taking the mutex; being atomic, it loses no concurrent
    // increment.
    std::atomic<uint64_t> answered{0};
    std::mutex mutex;
    std::string lastFailure;  // guarded by mutex

    void Note(const std::string& text) {
        std::lock_guard lock(mutex);
        lastFailure = text;
    }
};

namespace {

class TCountingHandler final : public TMessageHandler {
public:
    TCountingHandler(std::unique_ptr<TMessageHandler> handler,
                     std::shared_ptr<TServiceCounts> state)
        : handler_(std::move(handler)), state_(std::move(state)) {}

    void HandleMessage(TConnection& connection, const std::u16string& request) override {
        try {
            handler_->HandleMessage(connection, request);
        } catch (const std::exception& error) {
            state_->Note(std::string("a request was not answered: ") +
                         CodePageToUtf8(error.what()));
            // Thrown on so that the caller meets the failure as it would without the wrapper. The
            // increment below is skipped, so a failed request does not count as answered.
            throw;
        }
        ++state_->answered;
    }

private:
    std::unique_ptr<TMessageHandler> handler_;
    std::shared_ptr<TServiceCounts> state_;
};

const char* ModeName(int32_t mode) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(mode);
    // An unknown mode makes the status line read "no interface on port ...".
    return info ? info->Name : "no";
}

std::string StoreText(const TDoorlockRecordManager* store) {
    if (!store) return "no record store";
    std::string text = "record store ";
    text += store->Kind() == TRecordStoreKind::PostgreSQL ? "PostgreSQL" : "SQLite";
    // The cast to seconds cuts off the fraction, so 2.9 s shows as 2 s.
    if (const auto busy = store->BusyFor())
        text += ", busy for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*busy).count()) +
                " s";
    else
        text += ", idle";
    return text + ", spool " + std::to_string(store->SpoolLength());
}

}  // namespace

TServiceStatus::TServiceStatus(int32_t mode, int32_t port)
    : mode_(mode), port_(port), state_(std::make_shared<TServiceCounts>()) {}

TInterfacePlug TServiceStatus::Counting(TInterfacePlug plug) const {
    // An empty CreateHandler stays empty; wrapped, it would look set and throw when called.
    if (plug.CreateHandler)
        plug.CreateHandler = [create = plug.CreateHandler,
                              state = state_]() -> std::unique_ptr<TMessageHandler> {
            std::unique_ptr<TMessageHandler> handler = create();
            // A missing handler is passed on as null, so the caller still sees that there is none.
            if (!handler) return handler;
            return std::make_unique<TCountingHandler>(std::move(handler), state);
        };
    return plug;
}

void TServiceStatus::NoteFailure(const std::string& text) const { state_->Note(text); }

std::string TServiceStatus::Text(const TServiceHealthReport& health,
                                 const TDoorlockRecordManager* store) const {
    std::string text;
    if (!health.Healthy) text = "NOT HEALTHY: " + health.Problem + "; ";
    text += std::string(ModeName(mode_)) + " interface on port " + std::to_string(port_) + "; " +
            std::to_string(state_->answered.load()) + " requests answered; " + StoreText(store) +
            "; last failure: ";
    // Locked only after the store has been asked, so a thread noting a failure does not wait for
    // that. The lock lasts through the return, where lastFailure is copied.
    std::lock_guard lock(state_->mutex);
    return text + (state_->lastFailure.empty() ? "none" : state_->lastFailure);
}
