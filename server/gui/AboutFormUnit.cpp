#include "AboutFormUnit.h"

#include "FixedDialogUnit.h"
#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"
#include "PicturesUnit.h"
#include "VersionUnit.h"
#include "ui_AboutFormUnit.h"

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TAboutForm>()) {
    ui_->setupUi(this);
    SetUpFixedDialog(*this, 413, 262);
    ui_->Image1->setPixmap(MakerPicture(ui_->Image1->width(), ui_->Image1->height()));
    connect(ui_->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    ui_->btnOK->setFocus();
    FormCreate();
}

// Defined here, where Ui::TAboutForm is a complete type, as unique_ptr needs in order to delete
// it.
TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate() {
    // The member card interface keeps the designed caption and no title line of its own.
    if (InterfaceMode == DoorlockInterfaceMode || InterfaceMode == PoliceInterfaceMode) {
        // The result is dereferenced unchecked, so both modes tested above need an entry in
        // InterfaceModeInfo.
        const QString title = QString::fromUtf8(InterfaceModeInfo(InterfaceMode)->Title);
        setWindowTitle(QStringLiteral("关于 ") + title);
        ui_->lblAppTitle->setText(title);
    }
    ui_->lblVersion->setText(QStringLiteral("版本 ") + QString::fromUtf8(ProgramVersion));
    ui_->lblCopyright->setText(QStringLiteral("© 2026 Vorsk Front Desk Systems"));
    ui_->lblCompany->setText(QStringLiteral("Vorsk Front Desk Systems Co., Ltd."));
}
