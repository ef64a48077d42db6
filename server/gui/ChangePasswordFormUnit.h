#pragma once
// TChangePasswordForm: sets a new administrator password, stores its hash in SysOption and
// saves Option.ini. Stays open when the entries differ or the file cannot be written.

#include <QDialog>
#include <memory>

namespace Ui {
class TChangePasswordForm;
}

class TChangePasswordForm final : public QDialog {
    Q_OBJECT

public:
    explicit TChangePasswordForm(QWidget* owner);
    ~TChangePasswordForm() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TChangePasswordForm> ui_;
};
