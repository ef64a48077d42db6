#include "Udemo.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTimer>
#include <optional>
#include <stdexcept>

#include "CardTextRecordUnit.h"
#include "DemoCodePageUnit.h"
#include "DemoMessageBoxUnit.h"
#include "ExecutableFolderUnit.h"
#include "NationNamesUnit.h"
#include "ui_Udemo.h"

namespace {
constexpr int PollIntervalMs = 50;
constexpr int PhotoWidth = 102;
constexpr int PhotoHeight = 126;

std::optional<QString> ReadErrorMessage(int32_t code) {
    switch (code) {
        case -1:
            return QStringLiteral("相片解码错误");
        case -2:
            return QStringLiteral("wlt文件后缀错误");
        case -3:
            return QStringLiteral("wlt文件打开错误");
        case -4:
            return QStringLiteral("wlt文件格式错误");
        case -6:
            return QStringLiteral("设备连接错误");
        default:
            return std::nullopt;
    }
}

QFont SongFont(int pixelSize, bool bold) {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Changes a copy of the label's palette and sets it back, so the label's other colours stay as
// they were.
void SetTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}
}  // namespace

TForm1::TForm1(TCardReaderLibrary& library, const QString& pathBase, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      library_(library),
      pathBase_(pathBase.isEmpty() ? DefaultCardPathBase() : pathBase),
      Timer1(new QTimer(this)) {
    ui->setupUi(this);
    setFixedSize(393, 279);
    // Hidden, but still in use: Edit1 supplies the third argument of the library's commands and
    // Edit2 the integer behind the fourth.
    ui->Edit1->hide();
    ui->Edit2->hide();
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(PollIntervalMs);

    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    connect(ui->BitBtn4, &QPushButton::clicked, this, &TForm1::BitBtn4Click);
    connect(ui->BitBtn3, &QPushButton::clicked, this, &TForm1::BitBtn3Click);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &QWidget::close);
    // Has to follow setupUi, which creates the labels that are styled and cleared here.
    FormCreate();
}

// Defined here because unique_ptr needs the complete Ui::TForm1 to delete it, and the header only
// declares that type.
TForm1::~TForm1() = default;

bool TForm1::Connected() const { return Timer1->isActive(); }

void TForm1::FormCreate() {
    ApplyFonts();
    BlankValues();
}

void TForm1::ApplyFonts() {
    setFont(SongFont(12, false));
    const QColor teal(0, 128, 128);
    for (QLabel* heading : {ui->Label1, ui->Label14, ui->Label8, ui->Label10, ui->Label9,
                            ui->Label3, ui->Label4, ui->Label7}) {
        heading->setFont(SongFont(heading == ui->Label7 ? 16 : 14, true));
        SetTextColor(heading, teal);
    }
    ui->Label2->setFont(SongFont(20, true));
    SetTextColor(ui->Label2, Qt::red);
}

std::array<QLabel*, 9> TForm1::ValueLabels() const {
    // The order must match Texts in BitBtn4Click, which pairs the two by position.
    return {ui->esName, ui->esSex,   ui->esFolk,  ui->esBirth, ui->esAddr,
            ui->esID,   ui->esIssue, ui->esBegin, ui->esEnd};
}

// Keeps a command's exception from leaving the slot, as Qt does not support exceptions thrown
// through its signal delivery.
void TForm1::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& error) {
        ShowDemoMessage(this, QString::fromUtf8(error.what()));
    }
}

int32_t TForm1::FixedInteger(const QLineEdit* edit) const {
    const std::optional<int32_t> value = DecimalInteger(edit->text());
    if (!value)
        throw std::runtime_error("'" + edit->text().toStdString() + "' is not a valid integer");
    return *value;
}

int32_t TForm1::SendCommand(uint8_t command, int32_t arg2) {
    // A local variable gives the library an integer it may write to; what it leaves there is
    // dropped. Text that is not an integer throws before the library is called.
    int32_t second = FixedInteger(ui->Edit2);
    return library_.UCommand1(command, arg2, FixedInteger(ui->Edit1), &second);
}

void TForm1::BitBtn2Click() {
    RunCommand([this] {
        if (!Connected()) {
            const int32_t result = SendCommand(VorskOpenPort, 0);
            if (result == VorskSuccess) Timer1->start();
            if (!Connected())
                ui->esEnd->setText(QStringLiteral("Return:") + QString::number(result));
        } else {
            Timer1->stop();
            SendCommand(VorskClose, 0);
        }
        ui->BitBtn2->setText(Connected() ? QStringLiteral("断开连接") : QStringLiteral("连 接"));
    });
}

void TForm1::Timer1Timer() {
    // Off while a step runs, so steps never overlap and a message box holds the polling.
    Timer1->stop();
    try {
        PollCard();
    } catch (...) {
        // A failed step ends quietly; what it filled so far stays.
    }
    Timer1->start();
}

void TForm1::PollCard() {
    // Any other result leaves the window untouched, so the last card shown stays in view.
    if (SendCommand(VorskVerifyCard, 1) != VorskSuccess) return;

    BlankValues();
    BlankPhoto();

    // A named array keeps the NUL-terminated path bytes alive and writable until the read command
    // returns.
    QByteArray pathBase = QFile::encodeName(pathBase_);
    const int32_t result =
        library_.UCommand1(VorskReadCard, 1, FixedInteger(ui->Edit1), pathBase.data());
    if (result == VorskSuccess) {
        ShowCardFiles();
    } else if (const std::optional<QString> message = ReadErrorMessage(result)) {
        ShowDemoMessage(this, *message);
    }
}

void TForm1::ShowCardFiles() {
    const std::optional<QByteArray> record = ReadCardTextFile(pathBase_ + QStringLiteral(".txt"));
    // A missing or short file ends the step with the labels and photo as PollCard blanked them.
    if (!record || record->size() != CardTextRecordSize) return;

    auto field = [&](TCardField which) { return DecodeCodePage(CardField(*record, which)); };
    ui->esName->setText(field(TCardField::Name));
    ui->esSex->setText(field(TCardField::Sex) == u"1" ? QStringLiteral("男")
                                                      : QStringLiteral("女"));
    const QString nationCode = field(TCardField::Nation);
    // Set before parsing, so a code that is not a number stays visible when the throw below ends
    // the step; the later fields and the photo then stay blank.
    ui->esFolk->setText(nationCode);
    // Leading zeros are accepted: "01" gives 1 and so "汉族".
    const std::optional<int32_t> nation = DecimalInteger(nationCode);
    if (!nation) throw std::runtime_error("the nation code is not a number");
    // A code outside the standard's table keeps showing the code as it came.
    if (const std::optional<QString> name = NationName(*nation)) ui->esFolk->setText(*name);
    ui->esBirth->setText(field(TCardField::Birth));
    ui->esAddr->setText(field(TCardField::Address));
    ui->esID->setText(field(TCardField::IdNumber));
    ui->esIssue->setText(field(TCardField::Issuer));
    ui->esBegin->setText(field(TCardField::ValidFrom));
    ui->esEnd->setText(field(TCardField::ValidTo));

    QImage photo;
    // If loading fails, photo_ keeps the white area drawn by BlankPhoto.
    if (photo.load(pathBase_ + QStringLiteral(".bmp"))) {
        photo_ = photo;
        ShowPhoto();
    }
}

void TForm1::BlankValues() {
    for (QLabel* value : ValueLabels()) {
        value->clear();
        // Paints at once, because PollCard goes on to the read command without returning to the
        // event loop.
        value->repaint();
    }
}

void TForm1::BlankPhoto() {
    // A new QImage has undefined pixels until the fill below.
    if (photo_.isNull()) photo_ = QImage(PhotoWidth, PhotoHeight, QImage::Format_RGB32);
    QPainter painter(&photo_);
    painter.fillRect(0, 0, PhotoWidth, PhotoHeight, Qt::white);
    painter.end();
    ShowPhoto();
    ui->Image1->repaint();
}

void TForm1::ShowPhoto() { ui->Image1->setPixmap(QPixmap::fromImage(photo_)); }

void TForm1::BitBtn4Click() {
    RunCommand([this] {
        // Each text goes to the label at the same position: Dep, at index 6, fills esIssue. An
        // exception midway leaves the earlier labels filled.
        constexpr std::array<TCardText, 9> Texts = {
            TCardText::Name,  TCardText::Sex, TCardText::Folk,  TCardText::Birth, TCardText::Addr,
            TCardText::IDNum, TCardText::Dep, TCardText::Begin, TCardText::End};
        const std::array<QLabel*, 9> labels = ValueLabels();
        for (size_t i = 0; i < Texts.size(); ++i)
            labels[i]->setText(DecodeCodePage(library_.GetText(Texts[i])));
    });
}

void TForm1::BitBtn3Click() {
    // Needs no repaint call, as control returns to the event loop right after.
    for (QLabel* value : ValueLabels()) value->clear();
}

void TForm1::Button1Click() {
    RunCommand([this] {
        QImageReader reader(QStringLiteral("zp.bmp"));
        const QImage image = reader.read();
        if (image.isNull())
            throw std::runtime_error("zp.bmp: " + reader.errorString().toStdString());
        // Replaced only after a successful read, so a failed one keeps the old photo and
        // clipboard.
        photo_ = image;
        ShowPhoto();
        QGuiApplication::clipboard()->setImage(photo_);
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (Connected()) {
        Timer1->stop();
        // Sends 1 as second argument, where the connect button sends 0. An error is shown in a
        // message box, and the window closes all the same.
        RunCommand([this] { SendCommand(VorskClose, 1); });
    }
    event->accept();
}
