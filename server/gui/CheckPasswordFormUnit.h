#pragma once
// TCheckPasswordForm: the administrator password prompt. Closes with OK only when the
// entered password matches SysOption's; a wrong one keeps the prompt open with its text.

#include <QDialog>
#include <memory>

namespace Ui {
class TCheckPasswordForm;
}

class TCheckPasswordForm final : public QDialog {
    Q_OBJECT

public:
    explicit TCheckPasswordForm(QWidget* owner);
    ~TCheckPasswordForm() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TCheckPasswordForm> ui_;
};
