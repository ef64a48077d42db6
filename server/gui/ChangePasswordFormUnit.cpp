#include "ChangePasswordFormUnit.h"

#include <QApplication>
#include <exception>

#include "FixedDialogUnit.h"
#include "GlobalsUnit.h"
#include "MessageBoxUnit.h"
#include "PasswordUnit.h"
#include "PicturesUnit.h"
#include "QtTextUnit.h"
#include "SysOptionUnit.h"
#include "ui_ChangePasswordFormUnit.h"

TChangePasswordForm::TChangePasswordForm(QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TChangePasswordForm>()) {
    ui_->setupUi(this);
    SetUpFixedDialog(*this, 346, 163);
    ui_->Image1->setPixmap(KeyPicture(48));
    ui_->edtPswd->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));         // "*"
    ui_->edtConfirmPswd->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    ui_->edtPswd->setFocus();
    connect(ui_->btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TChangePasswordForm::~TChangePasswordForm() = default;

void TChangePasswordForm::btnOKClick() {
    // Both entries pass through the same conversion and trim before the comparison, so a
    // difference that TrimPassword removes does not count as a mismatch.
    const std::string password = TrimPassword(QStringToCodePage(ui_->edtPswd->text()));
    const std::string confirmed = TrimPassword(QStringToCodePage(ui_->edtConfirmPswd->text()));
    if (password != confirmed) {
        ShowMessageBox(this, QStringLiteral("提示"),
                       QStringLiteral("您两次输入的密码不一致，请重新输入！"), TMessageIcon::Error);
        return;
    }
    if (!SysOption) return;
    SysOption->Password = HashPassword(password);
    // Save may throw, and Qt does not support exceptions that leave a slot, so the error has to
    // end here.
    try {
        SysOption->Save();
    } catch (const std::exception& error) {
        ShowMessageBox(this, ApplicationTitle(), ExceptionText(error), TMessageIcon::Error);
        return;
    }
    ShowMessageBox(this, QStringLiteral("提示"), QStringLiteral("管理员密码更改成功！"),
                   TMessageIcon::Information);
    accept();
}
