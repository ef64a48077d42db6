/*
 * Fills the dialog once from the settings, then on request lists the readers again or connects a
 * card just long enough to identify it. The dialog borrows the reader context and the settings by
 * reference and keeps no card between clicks. A TCardFailure from either action ends as text in
 * the list or the card label, so the window stays open.
 */
#include "MemberPcscConfigureUnit.h"

#include <QApplication>
#include <QPushButton>

#include "MemberCardAccessUnit.h"
#include "ui_MemberPcscConfigureUnit.h"

namespace {

// Two upper-case digits per byte, zero-padded and without separators: the bytes 0x04 and 0xAF give
// "04AF".
QString HexText(const TBytes& bytes) {
    QString text;
    for (uint8_t b : bytes) text += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

}  // namespace

TMemberPcscConfigureForm::TMemberPcscConfigureForm(TPcscReaders& readers,
                                                   const TPcscSettings& settings, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TMemberPcscConfigureForm>()),
      readers_(readers),
      settings_(settings) {
    ui_->setupUi(this);
    ui_->lblWait->setText(QStringLiteral("%1 s").arg(settings.WaitSeconds));
    ui_->lblReaderName->setText(settings.ReaderName.empty()
                                    ? QStringLiteral("(第一个有卡的读卡器)")
                                    : QString::fromStdString(settings.ReaderName));
    ui_->lblSiteKey->setText(settings.SiteKey ? QStringLiteral("已设置")
                                              : QStringLiteral("未设置"));
    connect(ui_->ReadCardBtn, &QPushButton::clicked, this,
            &TMemberPcscConfigureForm::ReadCardBtnClick);
    connect(ui_->RefreshBtn, &QPushButton::clicked, this, &TMemberPcscConfigureForm::ShowReaders);
    connect(ui_->CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    ShowReaders();
}

// Defined here because unique_ptr needs the complete Ui type to delete it, and the header only
// forward-declares that type.
TMemberPcscConfigureForm::~TMemberPcscConfigureForm() = default;

void TMemberPcscConfigureForm::ShowReaders() {
    ui_->ReadersList->clear();
    try {
        for (const std::string& name : readers_.ReaderNames())
            ui_->ReadersList->addItem(QString::fromStdString(name));
        if (ui_->ReadersList->count() == 0)
            ui_->ReadersList->addItem(QStringLiteral("(没有读卡器)"));
    } catch (const TCardFailure& failure) {
        ui_->ReadersList->addItem(QString::fromStdString(failure.what()));
    }
}

void TMemberPcscConfigureForm::ReadCardBtnClick() {
    if (!settings_.SiteKey) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Waits two seconds at most, not WaitSeconds: the call blocks the interface thread, and
        // the window does not repaint meanwhile. The card is declared before access, so it
        // outlives it and is disconnected when this block ends.
        std::unique_ptr<TPcscCard> card =
            readers_.WaitForCard(settings_.ReaderName, std::chrono::seconds(2));
        TMemberCardAccess access(*card, *settings_.SiteKey);
        access.Identify();
        ui_->lblCard->setText(QString::fromStdString(CardKindName(access.Kind())) +
                              QStringLiteral(", UID ") + HexText(access.Uid()));
    } catch (const TCardFailure& failure) {
        ui_->lblCard->setText(QString::fromStdString(failure.what()));
    }
    QApplication::restoreOverrideCursor();
}

void ShowPcscConfigureWindow(TPcscReaders& readers, const TPcscSettings& settings) {
    TMemberPcscConfigureForm form(readers, settings, QApplication::activeWindow());
    form.exec();
}
