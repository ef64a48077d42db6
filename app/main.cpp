// VorskPolice: the start sequence and the command line.
#include <QApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "BackupRecordStoreCommandUnit.h"
#include "CheckCommandUnit.h"
#include "CodePageUnit.h"
#include "CommandLineUnit.h"
#include "CreateRecordStoreCommandUnit.h"
#include "DateTimeUnit.h"
#include "DefaultPasswordCommandUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "GlobalsUnit.h"
#include "InstalledInterfaceUnit.h"
#include "InterfaceModeUnit.h"
#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "MallocArenasUnit.h"
#include "MessageBoxUnit.h"
#include "ModeListenerUnit.h"
#include "OpenFileLimitUnit.h"
#include "ProgramFolderUnit.h"
#include "QtTextUnit.h"
#include "ServiceHealthUnit.h"
#include "ServiceNotifierUnit.h"
#include "ServiceStatusUnit.h"
#include "StartSequenceUnit.h"
#include "SysOptionUnit.h"
#include "TranslationsUnit.h"
#include "VersionUnit.h"

namespace {

// Connection threads that outlived the listener's stop may still be inside a device or the
// log: end the process here, releasing nothing they could reach.
[[noreturn]] void EndWithThreadsRunning(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

std::unique_ptr<TInstalledInterface> InstallChosenInterface(const TCommandLine& commandLine,
                                                            bool withDisplay) {
    try {
        return InstallInterface(commandLine);
    } catch (const std::exception& error) {
        // A service that will not start leaves its reason beside the program too.
        if (LogFile) LogFile->WriteLine(std::string("Could not start: ") + error.what());
        std::cerr << "VorskPolice: " << CodePageToUtf8(error.what()) << std::endl;
        if (withDisplay)
            ShowMessageBox(nullptr, QStringLiteral("VorskPolice"), ExceptionText(error),
                           TMessageIcon::Error);
        return nullptr;
    }
}

int RunHeadless(const TCommandLine& commandLine) {
    // Block the stop signals before any thread exists, so every thread inherits the mask
    // and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TProcessObjects objects(ProgramFolder(), commandLine.Mode);
    std::unique_ptr<TInstalledInterface> chosen = InstallChosenInterface(commandLine, false);
    if (!chosen) return 1;
    SetProcessDateTimeFormats();

    // Outside a service manager the notifier does nothing.
    const TServiceNotifier notifier;
    const int32_t port = SysOption->*(InterfaceModeInfo(chosen->Mode())->PortNo);
    const TServiceStatus status(chosen->Mode(), port);
    SetInterfacePlug(chosen->Mode(), status.Counting(InterfacePlug(chosen->Mode())));

    // The start line is printed only once the port is bound: whoever watches the output
    // (a service manager, a script) must not take a failed start for a running server.
    bool bound = false;
    std::string heldStartLine;
    std::unique_ptr<TInterfaceServer> server =
        CreateModeListener(chosen->Mode(), *SysOption, [&](const std::string& line) {
            if (bound)
                std::cout << line << std::endl;
            else
                heldStartLine = line;
        });
    if (!server) return 1;
    try {
        server->StartListening();
    } catch (const std::exception& error) {
        // A service that cannot listen is of no use: say so and end, so that the service
        // manager can report it or start it again.
        const std::string text = CodePageToUtf8(error.what());
        std::cerr << "VorskPolice: port " << port << ": " << text << std::endl;
        notifier.Status("could not listen on port " + std::to_string(port) + ": " + text);
        if (const auto* listen = dynamic_cast<const TListenError*>(&error);
            listen && listen->PortInUse())
            std::cerr << "VorskPolice: " << PortHeldByServiceText(chosen->Mode()) << std::endl;
        return 1;
    }
    bound = true;
    std::cout << heldStartLine << std::endl;

    std::optional<TServiceWatch> watch;
    if (notifier.Active()) {
        TDoorlockRecordManager* const store = DoorlockRecords;
        TServiceProbes probes{[&server] { return server->Accepting(); }, {}};
        if (store) probes.StoreBusyFor = [store] { return store->BusyFor(); };
        notifier.Ready(status.Text({}, store));
        // Half the watchdog time between two checks, so that one late check does not cost
        // a healthy server its restart.
        const auto interval = notifier.WatchdogTime() > std::chrono::microseconds::zero()
                                  ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        notifier.WatchdogTime() / 2)
                                  : std::chrono::steady_clock::duration(std::chrono::seconds(5));
        watch.emplace(
            TServiceHealth(std::move(probes), StoreHungAfter), interval,
            [&status, store](const TServiceHealthReport& health) {
                return status.Text(health, store);
            },
            [&notifier](const std::string& lines) { notifier.Send(lines); },
            [&status](const TServiceHealthReport& health) {
                if (!health.Healthy) status.NoteFailure(health.Problem);
                if (LogFile)
                    LogFile->WriteLine(health.Healthy
                                           ? std::string("The server is healthy again; the "
                                                         "service manager's watchdog is fed")
                                           : "The server is not healthy (" + health.Problem +
                                                 "); the service manager's watchdog is no "
                                                 "longer fed and restarts the service");
            });
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    notifier.Stopping();
    watch.reset();
    if (!server->StopListening()) {
        // A service manager must be able to tell that an exchange was cut off.
        std::cerr << "VorskPolice: Terminate Thread Timeout: connection threads still running "
                     "after 5000 ms were abandoned"
                  << std::endl;
        EndWithThreadsRunning(1);
    }
    return 0;
}

bool HasDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

int RunWithWindow(int argc, char** argv, const TCommandLine& commandLine) {
    if (!HasDisplay()) {
        std::cerr << "VorskPolice: no display; use --headless to run without a window."
                  << std::endl;
        return 1;
    }
    TProcessObjects objects(ProgramFolder(), commandLine.Mode);
    QApplication application(argc, argv);
    InstallQtTranslations(application);
    std::unique_ptr<TInstalledInterface> chosen = InstallChosenInterface(commandLine, true);
    if (!chosen) return 1;
    // The mode, its device slot and its plug are installed: RunInterface keeps them.
    if (!RunInterface(chosen->Mode(), nullptr)) EndWithThreadsRunning(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    BoundMallocArenas();
    TCommandLine commandLine;
    try {
        commandLine = ParseCommandLine(argc, argv);
    } catch (const TCommandLineError& error) {
        std::cerr << "VorskPolice: " << error.what() << "\n\n" << UsageText();
        return 2;
    }
    if (commandLine.Help) {
        std::cout << UsageText();
        return 0;
    }
    if (commandLine.Version) {
        std::cout << "VorskPolice " << ProgramVersion << "\n";
        return 0;
    }
    if (commandLine.Check) return RunCheckCommand(ProgramFolder(), commandLine, std::cout);
    if (commandLine.SetDefaultPassword) return RunDefaultPasswordCommand(ProgramFolder());
    if (commandLine.CreateRecordStore)
        return RunCreateRecordStoreCommand(ProgramFolder(), std::cout, std::cerr);
    if (!commandLine.BackupRecordStoreFile.empty())
        return RunBackupRecordStoreCommand(ProgramFolder(), commandLine.BackupRecordStoreFile,
                                           std::cout, std::cerr);
    RaiseOpenFileLimit();
    if (commandLine.Headless) return RunHeadless(commandLine);
    return RunWithWindow(argc, argv, commandLine);
}
