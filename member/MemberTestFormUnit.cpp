/*
 * Shows a modal window whose five buttons each make one call on the device passed in. The click
 * handlers wrap that call in RunDeviceCall, so a standard exception ends in a message box instead
 * of escaping from a Qt slot. The channel is taken from the combo box at click time, so a changed
 * selection applies to the next read or write.
 */
#include "MemberTestFormUnit.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <exception>
#include <string>

#include "BaseMemberUnit.h"
#include "FixedDialogUnit.h"
#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"
#include "MessageBoxUnit.h"
#include "QtTextUnit.h"
#include "ui_MemberTestFormUnit.h"

namespace {
const QString HotelMemberCardName = QStringLiteral("酒店会员卡");
}

TMemberTestForm::TMemberTestForm(TBaseMember& device, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TMemberTestForm>()), device_(device) {
    ui_->setupUi(this);
    SetUpFixedDialog(*this, 441, 311);
    ui_->PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
    // findText gives -1 when the list lacks this text; the box then has no current item and
    // Channel() returns the alliance card.
    ui_->ChannelCmb->setCurrentIndex(ui_->ChannelCmb->findText(HotelMemberCardName));
    // Needs the final window size, so it follows SetUpFixedDialog. At 441 by 311, rect().center()
    // is (220, 155), which is subtracted from the screen's centre to get the top left corner.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(ui_->OpenPortBtn, &QPushButton::clicked, this, &TMemberTestForm::OpenPortBtnClick);
    connect(ui_->ClosePortBtn, &QPushButton::clicked, this, &TMemberTestForm::ClosePortBtnClick);
    connect(ui_->beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
    connect(ui_->ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
    connect(ui_->WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
}

TMemberTestForm::~TMemberTestForm() = default;

int32_t TMemberTestForm::Channel() const {
    return ui_->ChannelCmb->currentText() == HotelMemberCardName ? HotelMemberCardChannel
                                                                 : AllianceCardChannel;
}

// The template can be defined here because it is private and its callers are all in this file.
template <class Call>
void TMemberTestForm::RunDeviceCall(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        const TInterfaceModeInfo* mode = InterfaceModeInfo(MemberInterfaceMode);
        ShowMessageBox(this, QString::fromUtf8(mode->Title), ExceptionText(error),
                       TMessageIcon::Error);
    }
}

void TMemberTestForm::OpenPortBtnClick() {
    RunDeviceCall([this] { device_.OpenPort(); });
}

void TMemberTestForm::ClosePortBtnClick() {
    RunDeviceCall([this] { device_.ClosePort(); });
}

void TMemberTestForm::beepBtnClick() {
    RunDeviceCall([this] { device_.Beep(); });
}

void TMemberTestForm::ReadCardBtnClick() {
    RunDeviceCall([this] {
        // Fresh strings for each click: a field the device leaves alone clears its edit instead of
        // keeping the text of an earlier card.
        std::string cardNo, password, expireDate, guestName, score;
        device_.ReadCard(false, cardNo, password, expireDate, guestName, score, Channel());
        ui_->CardNoEdit->setText(CodePageToQString(cardNo));
        ui_->PasswordEdit->setText(CodePageToQString(password));
    });
}

void TMemberTestForm::WriteCardBtnClick() {
    RunDeviceCall([this] {
        device_.WriteCard(QStringToCodePage(ui_->CardNoEdit->text()), {}, {}, {}, Channel());
    });
}

void ShowMemberTestForm(TBaseMember& device) {
    TMemberTestForm form(device);
    form.exec();
}
