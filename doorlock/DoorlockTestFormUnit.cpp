#include "DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QFont>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <exception>
#include <stdexcept>

#include "BaseDoorlockUnit.h"
#include "FixedDialogUnit.h"
#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"
#include "MessageBoxUnit.h"
#include "QtTextUnit.h"
#include "RoomCardIssueUnit.h"
#include "ui_DoorlockTestFormUnit.h"

namespace {

QString FormatField(TDateTime value) { return QString::fromStdString(FormatTimeStamp(value)); }

}  // namespace

TDoorlockTestForm::TDoorlockTestForm(TBaseDoorlock& device, TDoorlockRecordManager* records,
                                     const TSysOption& options, TRoomLocks& locks, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TDoorlockTestForm>()),
      device_(device),
      records_(records),
      options_(options),
      locks_(locks) {
    ui_->setupUi(this);
    SetUpFixedDialog(*this, 599, 394);
    // This window's text is 8 points (11 pixels): a date-time fills its 121-pixel field.
    QFont smaller = font();
    smaller.setPixelSize(11);
    setFont(smaller);
    // Available geometry leaves out task bars and panels. The window's size has to be settled
    // first: at 599 by 394, rect().center() is (299, 196), which is taken off the screen's centre
    // to get the top left corner.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(ui_->OpenPortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::OpenPortBtnClick);
    connect(ui_->ClosePortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ClosePortBtnClick);
    connect(ui_->beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
    connect(ui_->ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
    connect(ui_->WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);
    connect(ui_->EraseCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::EraseCardBtnClick);
    // Comes after setupUi, which creates the fields that FormCreate fills.
    FormCreate();
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header just
// declares that class.
TDoorlockTestForm::~TDoorlockTestForm() = default;

void TDoorlockTestForm::FormCreate() {
    const TDateTime now = Clock().Now();
    // Opened on the 5th at 10:00, the fields show the 5th at 09:00 and the 7th at 10:00 (2 * 1440
    // minutes later).
    ui_->CheckInDateTimeTxt->setText(FormatField(IncMinute(now, -60)));
    ui_->CheckOutDateTimeTxt->setText(FormatField(IncMinute(now, 2 * 1440)));
    // setText leaves the cursor at the end, which would scroll a tight field and hide the start of
    // the date.
    ui_->CheckInDateTimeTxt->setCursorPosition(0);
    ui_->CheckOutDateTimeTxt->setCursorPosition(0);
}

template <class Work>
void TDoorlockTestForm::RunButton(Work work) {
    try {
        work();
    } catch (const std::exception& error) {
        // The mode may be unknown, so a null entry falls back to the window's own title.
        const TInterfaceModeInfo* mode = InterfaceModeInfo(DoorlockInterfaceMode);
        ShowMessageBox(this, mode ? QString::fromUtf8(mode->Title) : windowTitle(),
                       CodePageToQString(error.what()), TMessageIcon::Error);
    }
}

void TDoorlockTestForm::OpenPortBtnClick() {
    RunButton([this] { device_.OpenPort(); });
}

void TDoorlockTestForm::ClosePortBtnClick() {
    RunButton([this] { device_.ClosePort(); });
}

void TDoorlockTestForm::beepBtnClick() {
    RunButton([this] { device_.Beep(); });
}

void TDoorlockTestForm::EraseCardBtnClick() {
    RunButton([this] { device_.EraseCard(); });
}

void TDoorlockTestForm::ReadCardBtnClick() {
    RunButton([this] {
        int64_t cardNo = 0;
        device_.ReadCard(cardNo);
        // Reached just when ReadCard returned normally; after an error the field keeps its former
        // number.
        ui_->CardNoTxt->setText(QString::number(cardNo));
    });
}

void TDoorlockTestForm::WriteCardBtnClick() {
    RunButton([this] {
        TRoomCardRequest request;
        request.RoomBuildingCode = QStringToCodePage(ui_->RoomBuildingCodeTxt->text());
        request.RoomFloorCode = QStringToCodePage(ui_->RoomFloorCodeTxt->text());
        request.RoomNo = QStringToCodePage(ui_->RoomNoTxt->text());
        // Unreadable text throws here, before a lock is taken or the device is called.
        request.CheckInTime = ParseDateTime(QStringToCodePage(ui_->CheckInDateTimeTxt->text()));
        request.CheckOutTime = ParseDateTime(QStringToCodePage(ui_->CheckOutDateTimeTxt->text()));
        request.IsCopy = ui_->IsCopyCheckBox->isChecked();
        request.GuestName = "Test";
        const TRoomCardResult result = IssueRoomCard(request, &device_, records_, options_, locks_);
        // A refusal comes back as a value, not an exception; throwing it lets RunButton show it
        // like a device error.
        if (!result.Refusal.empty()) throw std::runtime_error(result.Refusal);
    });
}

void ShowDoorlockTestForm(TBaseDoorlock& device, TDoorlockRecordManager* records,
                          const TSysOption& options, TRoomLocks& locks) {
    TDoorlockTestForm form(device, records, options, locks);
    form.exec();
}
