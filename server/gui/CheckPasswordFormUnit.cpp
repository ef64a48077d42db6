/*
 * Compares one typed password with the stored value and accepts the dialog on a match. Callers
 * read the outcome from exec(); Cancel and the title bar's close button both give Rejected.
 */
#include "CheckPasswordFormUnit.h"

#include "FixedDialogUnit.h"
#include "GlobalsUnit.h"
#include "MessageBoxUnit.h"
#include "PasswordUnit.h"
#include "PicturesUnit.h"
#include "QtTextUnit.h"
#include "SysOptionUnit.h"
#include "ui_CheckPasswordFormUnit.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TCheckPasswordForm>()) {
    ui_->setupUi(this);
    SetUpFixedDialog(*this, 306, 140);
    ui_->Image1->setPixmap(KeyPicture(32));
    ui_->edtPswd->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    ui_->edtPswd->setFocus();
    connect(ui_->btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TCheckPasswordForm::~TCheckPasswordForm() = default;

void TCheckPasswordForm::btnOKClick() {
    // Converted and trimmed in the same way as the change window does before hashing, so the same
    // typing yields the same bytes for PasswordMatches.
    const std::string entered = TrimPassword(QStringToCodePage(ui_->edtPswd->text()));
    const std::string stored = SysOption ? SysOption->Password : std::string();
    if (PasswordMatches(stored, entered)) {
        accept();
        return;
    }
    ShowMessageBox(this, QStringLiteral("提示"), QStringLiteral("密码错误 ！"),
                   TMessageIcon::Error);
    ui_->edtPswd->setFocus();
}
