#pragma once
// TMainForm: the server's one permanent window. Creating it fixes the process-wide date and
// time formats, sets the mode's title and starts listening on the mode's port; releasing it
// stops the listener. Everything here runs on the user interface thread.

#include <QMainWindow>
#include <memory>

class QAction;
class QPlainTextEdit;
class QToolBar;
class TInterfaceServer;

class TMainForm final : public QMainWindow {
    Q_OBJECT

public:
    // Runs FormCreate. InterfaceMode, the mode's plug and SysOption must be set.
    explicit TMainForm(QWidget* parent = nullptr);
    // Runs FormDestroy.
    ~TMainForm() override;

    void StartListening();
    // Stops the listener once: a later call (the window's release after RunInterface stopped
    // it) neither waits nor reports again. False when connection threads outlived the wait;
    // see TInterfaceServer::StopListening.
    bool StopListening();
    // True once the listener was stopped and every connection thread had ended.
    bool StoppedCleanly() const { return stoppedCleanly_; }

    void ShowAbout();

    // The log view, for the handlers (which keep it and never write to it).
    QPlainTextEdit* InfoMemo() const { return infoMemo_; }
    // The listener's port, 0 when not listening.
    uint16_t ListeningPort() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    void AppendInfoLine(const QString& line);
    void CreateActions();
    void CreateMenusAndToolBar();
    // Runs a command; an error is shown in a message box and the window goes on.
    template <class Command>
    void RunCommand(Command command);

    void ExitActionExecute();
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void TestActionExecute();

    QAction* ExitAction = nullptr;
    QAction* OptionAction = nullptr;
    QAction* ChangePasswordAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* TestAction = nullptr;
    QToolBar* toolBar_ = nullptr;
    QPlainTextEdit* infoMemo_ = nullptr;
    std::unique_ptr<TInterfaceServer> server_;
    bool stopped_ = false;
    bool stoppedCleanly_ = false;
};

// Sets the interface mode (1, 2 or 3), installs the police device if one is given (with
// none the slot keeps what it held), creates the main window, shows it and runs the event
// loop until it closes, then releases it, which stops the listener. Returns whether the
// listener stopped cleanly; when it did not, connection threads may still reach the
// devices, so the caller must not release them.
class TBasePolice;
bool RunInterface(int32_t mode, TBasePolice* policeDevice);
