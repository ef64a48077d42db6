/*
 * Runs the modal window in which the user picks a reader port. OK copies the shown text, as
 * code-page text, into the shared option object and saves it; Cancel closes without touching that
 * object. The new port takes effect after a restart, as the closing message tells the user.
 */
#include "OptionFormUnit.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <exception>
#include <stdexcept>

#include "FixedDialogUnit.h"
#include "GlobalsUnit.h"
#include "MessageBoxUnit.h"
#include "OptionUnit.h"
#include "QtTextUnit.h"
#include "ui_OptionFormUnit.h"

TOptionForm::TOptionForm(TOption& option, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TOptionForm>()), option_(option) {
    ui_->setupUi(this);
    SetUpFixedDialog(*this, 303, 163);
    ui_->OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui_->CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // rect() starts at 0,0, so its centre is the offset from the window's corner to its middle;
    // the size must therefore be set before this.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(ui_->OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);
    FormCreate();
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::FormCreate() {
    ui_->PortNameCmb->setCurrentIndex(ui_->PortNameCmb->findText(QStringLiteral("Auto")));
}

void TOptionForm::OKBtnClick() {
    option_.PortName = QStringToCodePage(ui_->PortNameCmb->currentText());
    try {
        option_.Save();
    } catch (const std::exception& error) {
        // A failed save leaves the window open, so the user can try again or cancel.
        ShowMessageBox(this, windowTitle(), ExceptionText(error), TMessageIcon::Error);
        return;
    }
    ShowMessageBox(this, QStringLiteral("提示"),
                   QStringLiteral("请重新启动程序,以启用设置的参数！"), TMessageIcon::Information);
    accept();
}

void TOptionForm::CancelBtnClick() { reject(); }

void ShowOptionForm() {
    if (!PortOption) throw std::logic_error("The port option object is not set up.");
    TOptionForm form(*PortOption);
    form.exec();
}
