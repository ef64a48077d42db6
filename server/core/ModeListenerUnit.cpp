#include "ModeListenerUnit.h"

#include <chrono>
#include <utility>

#include "InterfaceModeUnit.h"
#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "SysOptionUnit.h"

std::unique_ptr<TInterfaceServer> CreateModeListener(
    int32_t mode, const TSysOption& options, std::function<void(const std::string&)> appendLine) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(mode);
    if (!info) return nullptr;
    auto server =
        std::make_unique<TInterfaceServer>(options.*(info->PortNo), InterfacePlug(mode),
                                           info->StartLine, StopLine, std::move(appendLine));
    server->SetIdleTimeout(std::chrono::seconds(options.IdleSeconds));
    return server;
}
