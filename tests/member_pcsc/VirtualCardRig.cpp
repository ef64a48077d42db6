#include "VirtualCardRig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "ServerProcess.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int ConnectUnix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Answers(const std::string& path) {
    const int fd = ConnectUnix(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

TVirtualCardRig::TVirtualCardRig()
    : port_(vorsk::test::PickFreePort()), socket_(folder_.File("run/pcscd.comm")) {}

TVirtualCardRig::~TVirtualCardRig() { Stop(); }

bool TVirtualCardRig::StartProcess(bool plain) {
    const std::string script = VIRTUAL_CARD_SCRIPT;
    std::vector<std::string> args;
    if (!plain) args = {"unshare", "--mount", "--net", "--propagation", "private"};
    args.insert(args.end(), {"python3", script, "--rig", folder_.Path().string(), "--port",
                             std::to_string(port_)});
    if (plain) args.push_back("--plain");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = folder_.File(plain ? "rig-plain.log" : "rig.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + vorsk::test::DefaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (Answers(folder_.File("control.sock")) && Answers(socket_)) return true;
        std::this_thread::sleep_for(20ms);
    }
    Stop();
    return false;
}

std::string TVirtualCardRig::Start() {
    if (StartProcess(false)) return {};
    const std::string refused = ReadBytes(folder_.File("rig.log"));
    socket_ = "/run/pcscd/pcscd.comm";
    // Tests running at once take the one system socket in turn.
    plainLock_ = ::open("/tmp/vorsk-plain-pcscd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (plainLock_ >= 0) ::flock(plainLock_, LOCK_EX);
    if (Answers(socket_))
        return "no private pcscd (unshare: " + refused + ") and another pcscd runs on " + socket_;
    if (StartProcess(true)) return {};
    return "no private pcscd (unshare: " + refused +
           ") and no plain one: " + ReadBytes(folder_.File("rig-plain.log"));
}

void TVirtualCardRig::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        pid_ = -1;
    }
    if (plainLock_ >= 0) ::close(plainLock_);
    plainLock_ = -1;
}

std::string TVirtualCardRig::Control(const std::string& command) {
    const int fd = ConnectUnix(folder_.File("control.sock"));
    if (fd < 0) {
        ADD_FAILURE() << "the virtual card does not answer";
        return {};
    }
    const std::string line = command + "\n";
    [[maybe_unused]] ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    ssize_t got;
    while (answer.find('\n') == std::string::npos &&
           (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    answer = answer.substr(0, answer.find('\n'));
    if (answer.rfind("ok", 0) != 0) {
        ADD_FAILURE() << command << ": " << answer;
        return {};
    }
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

void TVirtualCardRig::NewCard(const std::string& name, const std::string& kind,
                              const std::string& uidHex) {
    Control("new " + name + " " + kind + " " + uidHex);
    Insert(name);
}

void TVirtualCardRig::Insert(const std::string& name) { Control("insert " + name); }
void TVirtualCardRig::Remove() { Control("remove"); }
std::string TVirtualCardRig::Dump(const std::string& name) { return Control("dump " + name); }
int TVirtualCardRig::Apdus() { return std::stoi(Control("apdus")); }

bool TVirtualCardRig::WaitUntilSeen() {
    const auto deadline = std::chrono::steady_clock::now() + vorsk::test::DefaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Control("seen") == "1") return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}
