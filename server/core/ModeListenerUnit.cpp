/*
 * Builds a mode's listener from its table row, its plug and the options, then sets the peer
 * filter, log sink and idle time-out before handing it over unstarted.
 */
#include "ModeListenerUnit.h"

#include <chrono>
#include <utility>

#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"
#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "LogFileUnit.h"
#include "PeerFilterUnit.h"
#include "SysOptionUnit.h"

std::unique_ptr<TInterfaceServer> CreateModeListener(
    int32_t mode, const TSysOption& options, std::function<void(const std::string&)> appendLine) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(mode);
    if (!info) return nullptr;
    auto server =
        std::make_unique<TInterfaceServer>(options.*(info->PortNo), InterfacePlug(mode),
                                           info->StartLine, StopLine, std::move(appendLine));

    // The sink below captures this pointer by value: a later change of LogFile does not reach it,
    // and the log must outlive the listener's use of the sink.
    TLogFile* const log = LogFile;
    TPeerFilter peers(options.AllowedPeers);
    if (log) {
        for (const std::string& bad : peers.BadEntries())
            log->WriteLine("AllowedPeers: \"" + bad +
                           "\" is neither an IPv4 address nor a prefix; ignored");
        // An empty entry list alone does not say whether every peer or none is allowed, hence both
        // tests.
        if (!peers.AllowsEveryPeer() && peers.Entries().empty())
            log->WriteLine("AllowedPeers holds no usable entry: no peer may connect");
    }
    // The filter is moved away here, so its entries are reported first.
    server->SetPeerFilter(std::move(peers));
    server->SetLogEntrySink([log](const std::string& entry) {
        if (log) log->WriteLine(entry);
    });
    server->SetIdleTimeout(std::chrono::seconds(options.IdleSeconds));
    return server;
}
