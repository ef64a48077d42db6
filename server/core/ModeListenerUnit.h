#pragma once
// The one way to build the listener of an interface mode, used by the main window and by the
// headless run alike.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TInterfaceServer;
class TSysOption;

// A listener, not yet started, for mode 1, 2 or 3: the mode's port from options, the mode's
// plug (InterfacePlug, so the start sequence sets it first), its start line, the stop
// line and the idle time-out (IdleSeconds). appendLine receives the lines (UTF-8) on the
// thread that starts and stops the listener. Null for any other mode. The listener serves
// only the peers of options.AllowedPeers and writes its entries (bind failure, refused
// peers) to LogFile; bad entries of the list are noted in LogFile here.
std::unique_ptr<TInterfaceServer> CreateModeListener(
    int32_t mode, const TSysOption& options, std::function<void(const std::string&)> appendLine);
