// Window captions as the window system shows them. On the offscreen platform Qt keeps a
// title to itself; on an X server (a private Xvfb) the title property of each window is
// what the operator reads in its title bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "AboutFormUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "GlobalsUnit.h"
#include "MainFormUnit.h"
#include "ServerProcess.h"
#include "WindowTestSupport.h"

namespace {

// The property of an X window, of the given type, as the X server holds it; empty when the
// window has none of that type. Read through Qt's own connection to the server, so that every
// request Qt has made for the window is answered before this one, and nothing is forked from
// this threaded process.
QByteArray WindowProperty(xcb_connection_t* connection, xcb_window_t window, const char* name,
                          const char* type) {
    const auto atom = [connection](const char* atomName) -> xcb_atom_t {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection,
                xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(atomName)),
                                atomName),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t property = atom(name);
    const xcb_atom_t propertyType = atom(type);
    if (property == XCB_ATOM_NONE || propertyType == XCB_ATOM_NONE) return {};
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, property, propertyType, 0,
                                                std::numeric_limits<uint32_t>::max() / 4),
                               nullptr),
        &std::free);
    if (!reply || reply->type != propertyType) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// The title the X server holds for window: its _NET_WM_NAME, in UTF-8.
QString ShownTitle(QWidget& window) {
    window.show();
    const WId id = window.winId();
    QApplication::processEvents();
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return QStringLiteral("<no X connection>");
    return QString::fromUtf8(WindowProperty(x11->connection(), static_cast<xcb_window_t>(id),
                                            "_NET_WM_NAME", "UTF8_STRING"));
}

TEST(WindowCaptionTest, EveryWindowShowsExactlyItsCaption) {
    TSettingsFolder settings;
    settings.Sys().PolicePortNo = vorsk::test::PickFreePort();
    InterfaceMode = PoliceInterfaceMode;
    TMainForm form;
    EXPECT_EQ(ShownTitle(form), QStringLiteral("TarvelHostara公安接口"));

    const struct {
        const char* caption;
        std::function<std::unique_ptr<QWidget>()> create;
    } cases[] = {
        {"关于 TarvelHostara公安接口", [] { return std::make_unique<TAboutForm>(nullptr); }},
        {"请输入管理员密码", [&form] { return std::make_unique<TCheckPasswordForm>(&form); }},
        {"更改管理员密码", [&form] { return std::make_unique<TChangePasswordForm>(&form); }},
        {"提示",
         [&form] {
             return std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("提示"),
                                                  QStringLiteral("密码错误 ！"), QMessageBox::Ok,
                                                  &form);
         }},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QWidget> window = c.create();
        EXPECT_EQ(ShownTitle(*window), QString::fromUtf8(c.caption));
    }
}

// A private X server for the run, on a display number it picks itself.
class TPrivateXServer {
public:
    TPrivateXServer() {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends with the test, however it ends, and keeps off the test's output:
            // a server left holding that pipe would keep ctest waiting for the time-out.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int nothing = ::open("/dev/null", O_WRONLY);
            ::dup2(nothing, STDOUT_FILENO);
            ::dup2(nothing, STDERR_FILENO);
            ::close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1024x768x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipeFds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~TPrivateXServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TPrivateXServer server;
    if (server.Display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    // No session bus: Qt would otherwise have libdbus fork a dbus-launch from a thread of
    // this multi-threaded process, which ThreadSanitizer answers by ending the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
