/*
 * Builds the server's window, binds its menus and tool bar to command handlers and ties the
 * network listener to the window's lifetime. RunInterface puts the mode and device into globals,
 * creates the form, whose constructor starts the listener, runs the event loop and stops the
 * listener before the form is destroyed. The listener's start and stop lines go to the central log
 * view. Closing the window, changing options and changing the password first ask for the
 * administrator password.
 */
#include "MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <exception>

#include "AboutFormUnit.h"
#include "AdminPasswordUnit.h"
#include "DateTimeUnit.h"
#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"
#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "MessageBoxUnit.h"
#include "ModeListenerUnit.h"
#include "PicturesUnit.h"
#include "QtTextUnit.h"
#include "SysOptionUnit.h"

namespace {
const char* const TerminateThreadTimeout = "Terminate Thread Timeout";
}

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tarvelhostara公安接口"));
    setWindowIcon(ApplicationIcon());
    resize(873, 500);

    // The actions must exist before the menus and tool bar, which add them by pointer.
    CreateActions();
    CreateMenusAndToolBar();

    infoMemo_ = new QPlainTextEdit(this);
    infoMemo_->setObjectName(QStringLiteral("InfoMemo"));
    infoMemo_->setReadOnly(true);
    setCentralWidget(infoMemo_);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(bar);

    // Centres the window: a work area of 1920 by 1040 at the origin has its centre at (959, 519)
    // and the 873 by 500 window at (436, 249), so the corner moves to (523, 270).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Comes last because it starts the listener, whose start line is appended to infoMemo_.
    FormCreate();
}

// Child widgets are deleted later, by the base class destructor, so the stop line can still be
// written to the log view here.
TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::CreateActions() {
    // The pointer is passed by reference so that one lambda can fill each member; the window owns
    // the action as its parent. A negative image index leaves the action without an icon.
    auto make = [this](QAction*& action, const char* name, const QString& caption, int image,
                       void (TMainForm::*handler)()) {
        action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        if (image >= 0) action->setIcon(ActionImage(image));
        connect(action, &QAction::triggered, this, handler);
    };
    make(ExitAction, "ExitAction", QStringLiteral("退出(&X)"), 3, &TMainForm::ExitActionExecute);
    make(OptionAction, "OptionAction", QStringLiteral("选项(&O)..."), 0,
         &TMainForm::OptionActionExecute);
    make(ChangePasswordAction, "ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"), 1,
         &TMainForm::ChangePasswordActionExecute);
    make(AboutAction, "AboutAction", QStringLiteral("关于(&A)..."), 2,
         &TMainForm::AboutActionExecute);
    make(TestAction, "TestAction", QStringLiteral("测试(&T)"), -1, &TMainForm::TestActionExecute);
}

void TMainForm::CreateMenusAndToolBar() {
    QMenuBar* menu = menuBar();
    menu->setObjectName(QStringLiteral("MainMenu"));
    QMenu* file = menu->addMenu(QStringLiteral("文件(&F)"));
    file->addAction(ExitAction);
    QMenu* tools = menu->addMenu(QStringLiteral("工具(&T)"));
    tools->addAction(OptionAction);
    tools->addAction(TestAction);
    tools->addSeparator();
    tools->addAction(ChangePasswordAction);
    QMenu* help = menu->addMenu(QStringLiteral("帮助(&H)"));
    help->addAction(AboutAction);

    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("ToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setFixedHeight(25);
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar_->addAction(OptionAction);
    toolBar_->addAction(ChangePasswordAction);
    toolBar_->addSeparator();
    toolBar_->addAction(AboutAction);
    toolBar_->addSeparator();
    toolBar_->addAction(ExitAction);
    addToolBar(Qt::TopToolBarArea, toolBar_);
}

void TMainForm::FormCreate() {
    SetProcessDateTimeFormats();
    // The main window's title is also the text of its task bar button. The application's
    // display name stays unset: the window system would append it to every dialog's
    // caption.
    if (const TInterfaceModeInfo* mode = InterfaceModeInfo(InterfaceMode))
        setWindowTitle(QString::fromUtf8(mode->Title));
    // A failed start is reported but not rethrown, so the window opens without a listener.
    // TListenError has to be caught before std::exception, or the extra text for a port in use
    // would never be added.
    try {
        StartListening();
    } catch (const TListenError& error) {
        QString text = ExceptionText(error);
        if (error.PortInUse())
            text +=
                QStringLiteral("\n\n") + QString::fromUtf8(PortHeldByServiceText(InterfaceMode));
        ShowMessageBox(this, windowTitle(), text, TMessageIcon::Error);
    } catch (const std::exception& error) {
        ShowMessageBox(this, windowTitle(), ExceptionText(error), TMessageIcon::Error);
    }
}

void TMainForm::FormDestroy() { StopListening(); }

void TMainForm::StartListening() {
    if (!SysOption) return;
    // TInterfaceServer calls its line callback only inside StartListening and StopListening, so
    // the widget is touched on the thread that makes those calls. The listener is stored before it
    // starts: if starting throws, server_ stays set and StopListening still runs on it.
    server_ = CreateModeListener(InterfaceMode, *SysOption, [this](const std::string& line) {
        AppendInfoLine(QString::fromUtf8(line));
    });
    if (server_) server_->StartListening();
}

bool TMainForm::StopListening() {
    if (!server_) return true;
    if (stopped_) return stoppedCleanly_;
    // Set before the wait and the message box, because the box runs its own event loop and a call
    // made from there must not stop the listener again.
    stopped_ = true;
    // Blocks this thread while running exchanges finish, for about five seconds at most once the
    // accepting thread has been joined.
    stoppedCleanly_ = server_->StopListening();
    if (!stoppedCleanly_)
        ShowMessageBox(this, windowTitle(), QString::fromLatin1(TerminateThreadTimeout),
                       TMessageIcon::Error);
    return stoppedCleanly_;
}

uint16_t TMainForm::ListeningPort() const { return server_ ? server_->BoundPort() : 0; }

void TMainForm::AppendInfoLine(const QString& line) { infoMemo_->appendPlainText(line); }

bool TMainForm::FormCloseQuery() { return CheckAdminPassword(this); }

void TMainForm::closeEvent(QCloseEvent* event) {
    // Once the last visible window has closed, Qt by default ends the event loop and RunInterface
    // continues; an ignored event keeps both going.
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

// The handlers are slots, and an exception must not escape from a slot into Qt's event loop.
template <class Command>
void TMainForm::RunCommand(Command command) {
    try {
        command();
    } catch (const std::exception& error) {
        ShowMessageBox(this, windowTitle(), ExceptionText(error), TMessageIcon::Error);
    }
}

void TMainForm::ExitActionExecute() { close(); }

void TMainForm::OptionActionExecute() {
    RunCommand([this] {
        if (!CheckAdminPassword(this)) return;
        if (const auto& configure = InterfacePlug(InterfaceMode).Configure) configure();
    });
}

void TMainForm::ChangePasswordActionExecute() {
    RunCommand([this] {
        if (CheckAdminPassword(this)) ChangeAdminPassword(this);
    });
}

void TMainForm::AboutActionExecute() {
    RunCommand([this] { ShowAbout(); });
}

void TMainForm::TestActionExecute() {
    RunCommand([] {
        if (const auto& test = InterfacePlug(InterfaceMode).Test) test();
    });
}

void TMainForm::ShowAbout() {
    TAboutForm about(nullptr);
    about.exec();
}

bool RunInterface(int32_t mode, TBasePolice* policeDevice) {
    // Set before the form is created, since its constructor reads the mode for the title and the
    // listener.
    InterfaceMode = mode;
    if (policeDevice) PoliceDevice = policeDevice;
    bool stoppedCleanly = true;
    {
        auto form = std::make_unique<TMainForm>();
        MainForm = form.get();
        try {
            form->show();
            QApplication::exec();
        } catch (...) {
            stoppedCleanly = form->StopListening();
            MainForm = nullptr;
            throw;
        }
        // Stopping here keeps the result, which the destructor would drop. MainForm is cleared
        // before the block frees the window, so the global never points to a destroyed form.
        stoppedCleanly = form->StopListening();
        MainForm = nullptr;
    }
    return stoppedCleanly;
}
