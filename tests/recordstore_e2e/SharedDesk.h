#pragma once
// A front desk of the shared record store's end-to-end tests: the real VorskPolice --headless
// --mode doorlock with the simulated encoder in a folder of its own, both store settings on,
// pointed at a PostgreSQL store.

#include <string>
#include <vector>

#include "IssueRequest.h"
#include "ServerProcess.h"
#include "StoreQueries.h"
#include "StoringDesk.h"

namespace vorsk::test {

inline bool Answered200(const TExchangeResult& result) {
    return !result.bytes.empty() && result.bytes.back() == '\0' &&
           result.bytes.find("<ResultCode>200</ResultCode>") != std::string::npos;
}

// A desk: the program with the simulated encoder (its state and journal in files, or with
// memoryOnly in memory only, as under load), both store settings on, pointed at store (an
// Option.ini [RecordStore] section).
class TDesk {
public:
    TDesk(const std::string& store, int firstCardNo, bool memoryOnly = false)
        : server_(StoringDeskOptions(store)) {
        PutSimulatedEncoder(server_, "[Card]\nNextCardNo=" + std::to_string(firstCardNo) + "\n" +
                                         (memoryOnly ? "[Encoder]\nMemoryOnly=1\n" : ""));
    }
    testing::AssertionResult Start() { return server_.Start(SimulatedEncoderArguments(server_)); }
    // Runs --create-record-store in the desk's folder.
    int CreateRecordStore() const { return vorsk::test::CreateRecordStore(server_); }
    // The output of --check --mode doorlock in the desk's folder.
    std::string Check() const {
        return CommandOutput("'" + (server_.Folder() / "VorskPolice").string() +
                             "' --check --mode doorlock 2>&1");
    }
    TExchangeResult Issue(const std::string& registerId, const std::string& room, bool copy) const {
        return ExchangeRequest(server_.Port(), IssueRequest(registerId, room, copy));
    }
    // The StartDate of every IssueCard call the encoder journalled, in order.
    std::vector<std::string> CardStarts() const {
        std::vector<std::string> starts;
        const std::string journal = ReadFileBytes(server_.Folder() / "DoorlockSim.journal");
        for (size_t at = 0; (at = journal.find(" StartDate=", at)) != std::string::npos;) {
            at += 11;
            starts.push_back(journal.substr(at, 23));
        }
        return starts;
    }
    // The spool file of the desk.
    std::filesystem::path Spool() const { return server_.Folder() / "IssueCardRecords.spool"; }
    TServerProcess& Server() { return server_; }

private:
    TServerProcess server_;
};

}  // namespace vorsk::test
