// The main window on the offscreen platform: title and start line by mode, the port from
// Option.ini, a port already in use, the close query and the stop line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "GlobalsUnit.h"
#include "InterfacePlugUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxUnit.h"
#include "ServerProcess.h"
#include "WindowTestSupport.h"
#include "WireUnit.h"

namespace {

using vorsk::test::ExchangeRequest;
using vorsk::test::PickFreePort;
using vorsk::test::TRawClient;

const std::string Answer = "<Answer/>";

// Gives the same reply to whatever request arrives, so a test that reads it back knows that its
// connection went through the window's listener to the plugged handler.
class TAnswerHandler final : public TMessageHandler {
public:
    void HandleMessage(TConnection& connection, const std::u16string&) override {
        // Answer carries no terminator, yet the tests read back Answer plus one null byte, so the
        // terminator is added below this call.
        WriteResponse(connection, Answer);
    }
};

// Keeps handlers inside HandleMessage until opened, as a device that hangs would. Shared with
// the connection threads, which may outlive a test.
struct TGate {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by Pass and not reset, so a WaitUntilInside that starts after the handler has entered
    // returns at once.
    bool inside = false;
    bool open = false;

    void Pass() {
        std::unique_lock lock(mutex);
        inside = true;
        // Pass and WaitUntilInside wait on the same condition variable for different flags, so
        // each change wakes all waiters and each rechecks its own flag.
        changed.notify_all();
        // The wait gives the mutex up, which lets WaitUntilInside and Open lock it meanwhile. The
        // bound frees the connection thread even if a failed test never opens the gate.
        changed.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
    }
    bool WaitUntilInside() {
        std::unique_lock lock(mutex);
        // Yields the flag itself: false only when no handler has entered within 30 seconds.
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return inside; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Writes no response; the exchange stays unfinished for as long as the gate holds it.
class TBlockedHandler final : public TMessageHandler {
public:
    explicit TBlockedHandler(std::shared_ptr<TGate> gate) : gate_(std::move(gate)) {}
    void HandleMessage(TConnection&, const std::u16string&) override { gate_->Pass(); }

private:
    // Shared ownership, because a connection thread can still be inside Pass after the test
    // function has dropped its own pointer.
    std::shared_ptr<TGate> gate_;
};

// Holds a port the way another program would: bound and listening.
class TPortHolder {
public:
    explicit TPortHolder(uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // listen is tried only after a successful bind, so Bound() is true only when both worked
        // and the port is really taken.
        bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(socket_, 1) == 0;
    }
    ~TPortHolder() { close(socket_); }
    bool Bound() const { return bound_; }

private:
    int socket_;
    bool bound_ = false;
};

// Plugs the same answering handler into modes 1 to 3 and starts in police mode. A test that needs
// another mode or plug changes it before it creates the window, and TearDown puts both back.
class MainFormTest : public testing::Test {
protected:
    void SetUp() override {
        InterfaceMode = PoliceInterfaceMode;
        TInterfacePlug plug;
        plug.CreateHandler = [] { return std::make_unique<TAnswerHandler>(); };
        // This callback and the next capture the fixture, so TearDown has to replace the plugs
        // before the fixture is destroyed.
        plug.Test = [this] { ++tests_; };
        plug.Configure = [this] { ++configures_; };
        for (int32_t mode = 1; mode <= 3; ++mode) SetInterfacePlug(mode, plug);
    }
    void TearDown() override {
        for (int32_t mode = 1; mode <= 3; ++mode) SetInterfacePlug(mode, {});
        InterfaceMode = PoliceInterfaceMode;
    }

    // An empty memo splits into one empty string, so first() and last() have an element even then.
    static QStringList MemoLines(const TMainForm& form) {
        return form.InfoMemo()->toPlainText().split(QLatin1Char('\n'));
    }

    int tests_ = 0;
    int configures_ = 0;
    // Lives as long as the fixture, so it also records the boxes shown while a window is being
    // constructed.
    TMessageBoxRecorder boxes_;
};

struct TModeCase {
    int32_t mode;
    const char* title;
    const char* startLine;
    // A pointer to member lets one loop set a different port field for each mode.
    int32_t TSysOption::*port;
};

TEST_F(MainFormTest, TitleStartLineAndPortFollowTheMode) {
    const TModeCase cases[] = {
        {1, "TarvelHostara门锁接口", "门锁接口监听服务器已经启动...", &TSysOption::DoorlockPortNo},
        {2, "TarvelHostara公安接口", "公安接口监听服务器已经启动...", &TSysOption::PolicePortNo},
        {3, "TarvelHostara会员卡接口", "会员卡接口监听服务器已经启动...",
         &TSysOption::MemberPortNo},
    };
    for (const TModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // New settings for each case, so that a port set for one mode cannot carry over to the
        // next.
        TSettingsFolder settings;
        const uint16_t port = PickFreePort();
        // Only the field of this mode gets the free port, so listening on it shows that the mode
        // chose the field. It is set before the form exists because the form already listens once
        // constructed.
        settings.Sys().*(c.port) = port;
        InterfaceMode = c.mode;
        TMainForm form;
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(MemoLines(form).first(), QString::fromUtf8(c.startLine));
        EXPECT_EQ(form.ListeningPort(), port);
        EXPECT_EQ(ExchangeRequest(port, "x").bytes, Answer + '\0');
        EXPECT_TRUE(boxes_.Shown().empty());
    }
}

TEST_F(MainFormTest, ListensOnThePortOfOptionIni) {
    const uint16_t port = PickFreePort();
    const std::string ini = "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n";
    TSettingsFolder settings(&ini);
    TMainForm form;
    EXPECT_EQ(form.ListeningPort(), port);
    const auto result = ExchangeRequest(port, "<Any/>");
    EXPECT_EQ(result.bytes, Answer + '\0');
    // The server ends the connection itself after its reply.
    EXPECT_TRUE(result.closed);
}

TEST_F(MainFormTest, PortInUseShowsTheMessageAndTheWindowStillOpens) {
    TSettingsFolder settings;
    const uint16_t port = PickFreePort();
    // Takes the port before the form is constructed, as the form's attempt to bind happens in its
    // constructor.
    TPortHolder holder(port);
    ASSERT_TRUE(holder.Bound());
    settings.Sys().PolicePortNo = port;

    TMainForm form;
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    // The bind message, and the service that may hold the port.
    EXPECT_EQ(boxes_.Shown()[0].Text,
              QStringLiteral("Could not bind socket. Address and port are already in use.\n\n"
                             "When the service vorskpolice.service runs on this computer, it "
                             "holds this port: a desk runs either the service or the window, "
                             "not both (systemctl status vorskpolice.service shows whether it "
                             "runs)."));
    // The start line is written even when the bind fails, so only a listening port of 0 tells that
    // nothing listens.
    EXPECT_EQ(MemoLines(form).first(), QStringLiteral("公安接口监听服务器已经启动..."));
    EXPECT_EQ(form.ListeningPort(), 0);
    form.show();
    EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, CancelledPromptKeepsTheWindowOpenAndListening) {
    TSettingsFolder settings;
    settings.Sys().PolicePortNo = PickFreePort();
    TMainForm form;
    // The global points at a form on this test's stack, so it is cleared again before the test
    // ends.
    MainForm = &form;
    form.show();

    // Registered before close(), which does not return until the modal prompt has been answered.
    WhenModalShows([](QWidget* prompt) {
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("请输入管理员密码"));
        TypeAndClick(prompt, "edtPswd", "whatever", "btnCancel");
    });
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(ExchangeRequest(form.ListeningPort(), "x").bytes, Answer + '\0');
    MainForm = nullptr;
}

TEST_F(MainFormTest, ClosingWithThePasswordStopsTheListenerWithTheStopLine) {
    TSettingsFolder settings;  // no Option.ini, no Install.ini: the empty password
    settings.Sys().PolicePortNo = PickFreePort();
    TMainForm form;
    MainForm = &form;
    form.show();
    // Read while the listener still runs, as the last exchange needs the number after the stop.
    const uint16_t port = form.ListeningPort();

    WhenModalShows([](QWidget* prompt) { TypeAndClick(prompt, "edtPswd", "", "btnOK"); });
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.StopListening());
    EXPECT_EQ(MemoLines(form).last(), QStringLiteral("接口监听服务器已经停止。"));
    // A refused connection and a silent one both leave no bytes; the two-second limit keeps the
    // silent case short.
    EXPECT_FALSE(ExchangeRequest(port, "x", std::chrono::milliseconds(2000)).bytes.size() > 0);
    MainForm = nullptr;
}

// An exchange that outlives the stop's wait: the operator sees the timeout once, and the
// window's release after RunInterface does not stop (and wait) a second time.
TEST_F(MainFormTest, ClosingWhileAnExchangeHangsReportsTheTimeoutOnce) {
    TSettingsFolder settings;
    settings.Sys().PolicePortNo = PickFreePort();
    auto gate = std::make_shared<TGate>();
    TInterfacePlug plug;
    plug.CreateHandler = [gate] { return std::make_unique<TBlockedHandler>(gate); };
    // Replaces the plug from SetUp before RunInterface creates the window, so the connection gets
    // the blocking handler.
    SetInterfacePlug(PoliceInterfaceMode, plug);

    // Declared outside the callback so that the connection stays open while the window closes and
    // is released.
    TRawClient client;
    // Runs once RunInterface has started the event loop, by which time MainForm is set. Capturing
    // by reference works because RunInterface returns only after the callback is done.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(MainForm, nullptr);
        ASSERT_TRUE(client.Connect(MainForm->ListeningPort()));
        // The explicit length keeps the null byte that ends the request; built from the literal
        // alone, the string would stop at "x".
        ASSERT_TRUE(client.Send(std::string("x\0", 2)));
        // Without this wait the window could close before the handler was entered, and the stop
        // would have nothing to time out on.
        ASSERT_TRUE(gate->WaitUntilInside());
        WhenModalShows([](QWidget* prompt) { TypeAndClick(prompt, "edtPswd", "", "btnOK"); });
        EXPECT_TRUE(MainForm->close());
        QApplication::quit();
    });
    EXPECT_FALSE(RunInterface(PoliceInterfaceMode, nullptr));
    // Opened only after RunInterface has returned, so the exchange hangs through both the close
    // and the window's release. An earlier opening would hide a second wait.
    gate->Open();

    EXPECT_EQ(MainForm, nullptr);
    const auto& shown = boxes_.Shown();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const auto& box) {
                                return box.Text == QStringLiteral("Terminate Thread Timeout");
                            }),
              1);
    // Together with the count above, this rules out any other message as well.
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(MainFormTest, CommandsAskForThePasswordExceptTestAndAbout) {
    TSettingsFolder settings;
    settings.Sys().PolicePortNo = PickFreePort();
    TMainForm form;
    MainForm = &form;
    auto action = [&form](const char* name) { return form.findChild<QAction*>(name); };

    // No modal callback is registered here, because this command must run without a prompt.
    action("TestAction")->trigger();
    EXPECT_EQ(tests_, 1);

    // The empty password would be accepted here, so it is the Cancel button alone that keeps the
    // options from opening.
    WhenModalShows([](QWidget* prompt) { TypeAndClick(prompt, "edtPswd", "", "btnCancel"); });
    action("OptionAction")->trigger();
    EXPECT_EQ(configures_, 0);

    WhenModalShows([](QWidget* prompt) { TypeAndClick(prompt, "edtPswd", "", "btnOK"); });
    action("OptionAction")->trigger();
    EXPECT_EQ(configures_, 1);

    WhenModalShows([](QWidget* about) {
        EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 TarvelHostara公安接口"));
        // The About window is modal too; trigger() returns only after it is closed.
        about->close();
    });
    action("AboutAction")->trigger();
    MainForm = nullptr;
}

TEST_F(MainFormTest, ToolBarAndMenusCarryTheActions) {
    TSettingsFolder settings;
    settings.Sys().PolicePortNo = PickFreePort();
    TMainForm form;
    auto* bar = form.findChild<QToolBar*>("ToolBar");
    ASSERT_NE(bar, nullptr);
    QStringList onBar;
    // Separators become "-", so that one comparison covers the order and the grouping of the
    // buttons.
    for (QAction* a : bar->actions()) onBar << (a->isSeparator() ? "-" : a->objectName());
    EXPECT_EQ(onBar, (QStringList{"OptionAction", "ChangePasswordAction", "-", "AboutAction", "-",
                                  "ExitAction"}));
    EXPECT_EQ(form.findChild<QAction*>("ExitAction")->text(), QStringLiteral("退出(&X)"));
    EXPECT_EQ(form.findChild<QAction*>("OptionAction")->text(), QStringLiteral("选项(&O)..."));
    EXPECT_EQ(form.findChild<QAction*>("ChangePasswordAction")->text(),
              QStringLiteral("更改管理员密码(&C)"));
    EXPECT_EQ(form.findChild<QAction*>("AboutAction")->text(), QStringLiteral("关于(&A)..."));
    EXPECT_EQ(form.findChild<QAction*>("TestAction")->text(), QStringLiteral("测试(&T)"));
}

}  // namespace
