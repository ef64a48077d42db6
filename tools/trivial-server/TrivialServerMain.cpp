// trivial-server: the real listener with a handler that answers at once, for measuring the
// listener and the wire exchange alone with pms-load. Not part of the delivered programs.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "InterfaceServerUnit.h"
#include "MallocArenasUnit.h"
#include "WireUnit.h"

namespace {

class TTrivialHandler final : public TMessageHandler {
public:
    void HandleMessage(TConnection& connection, const std::u16string&) override {
        WriteResponse(connection, "<PoliceResponse></PoliceResponse>");
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Held connections cost here what they cost the program.
    BoundMallocArenas();
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::cerr << "Usage: trivial-server PORT\n"
                     "Listens on PORT (0: any free port, printed) and answers every request with\n"
                     "<PoliceResponse></PoliceResponse>; SIGINT or SIGTERM stop it.\n";
        return argc == 2 ? 0 : 2;
    }
    // The signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TInterfacePlug plug;
    plug.CreateHandler = [] { return std::make_unique<TTrivialHandler>(); };
    TInterfaceServer server(std::atoi(argv[1]), plug, "listening", "stopped",
                            [](const std::string& line) { std::cout << line << std::endl; });
    try {
        server.StartListening();
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::cout << "port " << server.BoundPort() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return server.StopListening() ? 0 : 1;
}
