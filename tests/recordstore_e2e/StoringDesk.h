#pragma once
// The door lock server as the record store's end-to-end tests run it: both store settings on,
// the simulated encoder in the program folder, the store made with --create-record-store.

#include <cstdlib>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace vorsk::test {

// Options for a door lock server that keeps rooms' starts and issue records; extra follows
// in Option.ini (a [RecordStore] section).
inline TServerProcess::TOptions StoringDeskOptions(const std::string& extra = "") {
    TServerProcess::TOptions options;
    options.portKey = "DoorlockPortNo";
    options.optionIniExtra =
        "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n" + extra;
    return options;
}

// Puts the simulated encoder into the program folder, with ini as its DoorlockSim.ini.
inline void PutSimulatedEncoder(const TServerProcess& server, const std::string& ini) {
    server.WriteFile("libDoorlockSim.so", ReadFileBytes(BinFile("libDoorlockSim.so")));
    server.WriteFile("DoorlockSim.ini", ini);
}

// The arguments that start the door lock interface on that encoder.
inline std::vector<std::string> SimulatedEncoderArguments(const TServerProcess& server) {
    return {"--mode", "doorlock", "--driver", (server.Folder() / "libDoorlockSim.so").string()};
}

// Runs --create-record-store in the program folder; its exit status.
inline int CreateRecordStore(const TServerProcess& server) {
    const std::string command = "'" + (server.Folder() / "VorskPolice").string() +
                                "' --create-record-store >/dev/null 2>&1";
    return std::system(command.c_str());
}

}  // namespace vorsk::test
