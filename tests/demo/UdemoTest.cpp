// TForm1 on the offscreen platform against the real libVorsk.so, its simulated reader set
// up by a VorskSim.ini in the test's own folder. Polling steps are driven by calling the
// timer handler directly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "BinFolder.h"
#include "DemoMessageBoxUnit.h"
#include "SimulatedModule.h"
#include "Udemo.h"
#include "VorskBindingUnit.h"

namespace {
// The value labels in the order that Values() and FullCard share; the tests rely on index 1 being
// the sex and index 2 the nation.
constexpr const char* ValueNames[] = {"esName", "esSex",   "esFolk",  "esBirth", "esAddr",
                                      "esID",   "esIssue", "esBegin", "esEnd"};

// One call to UCommand1 as the window made it; Arg4 is the integer in decimal, or the path.
struct TCall {
    uint8_t Command;
    int32_t Arg2;
    int32_t Arg3;
    QByteArray Arg4;
};

// Passes every call on to the real library (when there is one) and records it; a hook
// may act after a command and change its result.
class TRecordingLibrary final : public TCardReaderLibrary {
public:
    // Does not own real. With nullptr no library is needed: commands give VorskSuccess unless the
    // hook changes that, and texts are empty.
    explicit TRecordingLibrary(TCardReaderLibrary* real) : real_(real) {}

    // The type behind arg4 depends on the command: a path ending in NUL for VorskReadCard, an
    // int32_t for the others. The call is recorded before it is passed on, so Calls holds what the
    // window sent, whatever the library does with the argument. The hook comes last, when the
    // library has written its files but the window has not yet seen the result.
    int32_t UCommand1(uint8_t command, int32_t arg2, int32_t arg3, void* arg4) override {
        Calls.push_back({command, arg2, arg3,
                         command == VorskReadCard
                             ? QByteArray(static_cast<const char*>(arg4))
                             : QByteArray::number(*static_cast<const int32_t*>(arg4))});
        int32_t result = real_ ? real_->UCommand1(command, arg2, arg3, arg4) : VorskSuccess;
        if (AfterCommand) AfterCommand(command, result);
        return result;
    }
    // Texts are not recorded, so Calls stays empty when the window asks for nothing but texts.
    QByteArray GetText(TCardText text) override { return real_ ? real_->GetText(text) : ""; }

    std::vector<TCall> Calls;
    // Stays in place for later commands too, so a hook has to check the command itself, and what
    // it captures by reference must live as long as commands are sent.
    std::function<void(uint8_t command, int32_t& result)> AfterCommand;

private:
    TCardReaderLibrary* real_;
};

// The defaults describe a card that is found and read without error, so a test names just what
// differs. Designated initialisers must follow the order of these fields.
struct TCard {
    QString Sex = QStringLiteral("1");
    QString Nation = QStringLiteral("01");
    QString Name = QStringLiteral("张三");
    int32_t VerifyResult = VorskSuccess;
    int32_t ReadResult = VorskSuccess;
};

// Red grows to the right and green downwards, so no two pixels are alike and a shifted, mirrored
// or cropped picture shows up. The largest values, 2 * 101 = 202 and 2 * 125 = 250, still fit a
// colour channel.
QImage TestPhoto() {
    QImage photo(102, 126, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(2 * x, 2 * y, 160));
    return photo;
}

// Blank means white at full size. A label without a pixmap gives an image of size 0 x 0 and does
// not count as blank.
bool IsBlankPhoto(const QImage& image) {
    if (image.size() != QSize(102, 126)) return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    return true;
}

class TForm1Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        qputenv("VORSK_SIM_INI",
                QFile::encodeName(folder_.filePath(QStringLiteral("VorskSim.ini"))));
        library_ = std::make_unique<TVorskBinding>(BinFolder() + QStringLiteral("libVorsk.so"));
        ASSERT_TRUE(TestPhoto().save(folder_.filePath(QStringLiteral("photo.bmp")), "BMP"));
    }
    void TearDown() override {
        form_.reset();
        QDir::setCurrent(workingFolder_);
        qunsetenv("VORSK_SIM_INI");
    }

    // Writes the simulated reader's settings; no reader at all when reader is false.
    void PutCard(const TCard& card, int32_t openResult = VorskSuccess) {
        // The file is replaced as a whole, so a test can call this again under a connected form to
        // swap the card or change a result between two steps. openResult, VerifyResult and
        // ReadResult are what the simulated reader answers to the open, verify and read commands.
        QFile file(folder_.filePath(QStringLiteral("VorskSim.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The single-argument calls fill the lowest marker left, %1 to %3 in turn; the last call
        // fills %4 to %6 together, so a percent sign in a name would not be taken for a marker.
        // Sex and nation go in as text, which keeps "01" apart from "1".
        file.write(QStringLiteral("[Reader]\nOpenResult=%1\nVerifyResult=%2\nReadResult=%3\n"
                                  "[Card]\nName=%4\nSex=%5\nNation=%6\nBirth=19900307\n"
                                  "Address=北京市东城区景山前街4号\nIdNumber=11010119900307803X\n"
                                  "Issuer=北京市公安局东城分局\nValidFrom=20200101\n"
                                  "ValidTo=20400101\nPhoto=photo.bmp\n")
                       .arg(openResult)
                       .arg(card.VerifyResult)
                       .arg(card.ReadResult)
                       .arg(card.Name, card.Sex, card.Nation)
                       .toUtf8());
    }

    TForm1& Form(TCardReaderLibrary* library = nullptr) {
        // Replaces the form of an earlier call, whose reference is then no longer valid. The read
        // files go to tt.txt and tt.bmp in the test's folder, not beside the test program.
        form_ = std::make_unique<TForm1>(library ? *library : *library_,
                                         folder_.filePath(QStringLiteral("tt")));
        return *form_;
    }
    // Needs a reader to answer, from PutCard(), a simulated module or a recorder without a
    // library. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    TForm1& ConnectedForm(TCardReaderLibrary* library = nullptr) {
        TForm1& form = Form(library);
        form.BitBtn2Click();
        EXPECT_TRUE(form.Connected());
        return form;
    }

    // Finds a control by its object name, so renaming one in the window breaks these tests though
    // they still compile.
    template <typename T = QLabel>
    T* Child(const char* name) const {
        T* child = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QString Text(const char* name) const { return Child(name)->text(); }
    QStringList Values() const {
        QStringList values;
        for (const char* name : ValueNames) values << Text(name);
        return values;
    }
    // Converted because the pixmap's own format depends on the platform, while comparing two
    // QImages also compares their formats; TestPhoto() is RGB32 as well.
    QImage Photo() const {
        return Child("Image1")->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    }
    bool AllValuesBlank() const { return Values() == QStringList(9, QString()); }

    QTemporaryDir folder_;
    std::unique_ptr<TVorskBinding> library_;
    std::unique_ptr<TForm1> form_;
    QString workingFolder_ = QDir::currentPath();
};

// What the window shows for a default TCard, in the order of ValueNames. The first three follow
// from the codes and name there, "1" becoming "男" and "01" becoming "汉族"; the rest repeats the
// fixed texts in PutCard().
const QString FullCard[] = {QStringLiteral("张三"),
                            QStringLiteral("男"),
                            QStringLiteral("汉族"),
                            QStringLiteral("19900307"),
                            QStringLiteral("北京市东城区景山前街4号"),
                            QStringLiteral("11010119900307803X"),
                            QStringLiteral("北京市公安局东城分局"),
                            QStringLiteral("20200101"),
                            QStringLiteral("20400101")};
}  // namespace

TEST_F(TForm1Test, WindowHasItsCaptionSizeAndControlsInPlace) {
    TForm1& form = Form();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Veyra二代证验证演示软件--Vorsk.dll  V1.0"));
    EXPECT_EQ(form.size(), QSize(393, 279));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());

    struct TControl {
        const char* Name;
        QPoint Place;
        QString Text;
    };
    const TControl labels[] = {{"Label2", {48, 0}, QStringLiteral("第二代居民身份证验证演示软件")},
                               {"Label1", {20, 30}, QStringLiteral("姓  名")},
                               {"Label14", {20, 62}, QStringLiteral("性  别")},
                               {"Label8", {124, 63}, QStringLiteral("民  族")},
                               {"Label10", {20, 94}, QStringLiteral("出  生")},
                               {"Label9", {20, 127}, QStringLiteral("住  址")},
                               {"Label7", {33, 181}, QStringLiteral("公民身份号码")},
                               {"Label3", {20, 207}, QStringLiteral("发证机关")},
                               {"Label4", {20, 223}, QStringLiteral("有效期限")},
                               {"esName", {80, 32}, {}},
                               {"esSex", {80, 64}, {}},
                               {"esFolk", {184, 64}, {}},
                               {"esBirth", {80, 96}, {}},
                               {"esAddr", {80, 128}, {}},
                               {"esID", {152, 184}, {}},
                               {"esIssue", {104, 208}, {}},
                               {"esBegin", {104, 224}, {}},
                               {"esEnd", {184, 224}, {}}};
    for (const TControl& c : labels) {
        QLabel* label = Child(c.Name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), c.Place) << c.Name;
        EXPECT_EQ(label->text(), c.Text) << c.Name;
    }
    EXPECT_EQ(Child("esAddr")->size(), QSize(177, 49));
    EXPECT_TRUE(Child("esAddr")->wordWrap());
    EXPECT_EQ(Child("Image1")->geometry(), QRect(272, 32, 102, 126));

    const std::tuple<const char*, QRect, QString> buttons[] = {
        {"Button1", {304, 160, 75, 25}, QStringLiteral("Button1")},
        {"BitBtn3", {272, 160, 57, 25}, QStringLiteral("Clear")},
        {"BitBtn4", {328, 160, 57, 25}, QStringLiteral("Read")},
        {"BitBtn2", {304, 189, 75, 25}, QStringLiteral("连 接")},
        {"BitBtn1", {304, 216, 75, 25}, QStringLiteral("&退 出")}};
    for (const auto& [name, geometry, text] : buttons) {
        QPushButton* button = Child<QPushButton>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), geometry) << name;
        EXPECT_EQ(button->text(), text) << name;
    }

    form.show();
    for (const auto& [name, text] : {std::pair{"Edit1", "8811"}, std::pair{"Edit2", "9986"}}) {
        EXPECT_FALSE(Child<QLineEdit>(name)->isVisible()) << name;
        EXPECT_EQ(Child<QLineEdit>(name)->text(), QString::fromLatin1(text)) << name;
    }
    QTimer* timer = Child<QTimer>("Timer1");
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_FALSE(timer->isActive());
}

TEST_F(TForm1Test, FontsAndColoursOfHeadingsTitleAndValues) {
    Form();
    const std::tuple<const char*, int, bool, QColor> fonts[] = {
        {"Label2", 20, true, Qt::red},
        {"Label1", 14, true, QColor(0, 128, 128)},
        {"Label7", 16, true, QColor(0, 128, 128)},
        {"Label4", 14, true, QColor(0, 128, 128)},
        {"esName", 12, false, QColor()},
        {"esAddr", 12, false, QColor()}};
    for (const auto& [name, pixels, bold, colour] : fonts) {
        QLabel* label = Child(name);
        EXPECT_EQ(label->font().family(), QStringLiteral("宋体")) << name;
        EXPECT_EQ(label->font().pixelSize(), pixels) << name;
        EXPECT_EQ(label->font().bold(), bold) << name;
        if (colour.isValid()) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), colour) << name;
        }
    }
}

TEST_F(TForm1Test, ConnectWithoutReaderShowsTheCodeAndStaysUnconnected) {
    const std::pair<int32_t, QString> cases[] = {{-6, QStringLiteral("Return:-6")},
                                                 {12, QStringLiteral("Return:12")}};
    for (const auto& [openResult, shown] : cases) {
        PutCard({}, openResult);
        TForm1& form = Form();
        form.BitBtn2Click();
        EXPECT_FALSE(form.Connected());
        EXPECT_EQ(Text("esEnd"), shown);
        EXPECT_EQ(Child<QPushButton>("BitBtn2")->text(), QStringLiteral("连 接"));
    }
    // No VorskSim.ini at all: no reader is attached (the reader module's port, named in
    // VorskReader.ini, does not exist).
    QFile::remove(folder_.filePath(QStringLiteral("VorskSim.ini")));
    QFile settings(folder_.filePath(QStringLiteral("VorskReader.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Reader]\nPort=" +
                   QFile::encodeName(folder_.filePath(QStringLiteral("absent"))));
    settings.close();
    TForm1& form = Form();
    form.BitBtn2Click();
    EXPECT_FALSE(form.Connected());
    EXPECT_EQ(Text("esEnd"), QStringLiteral("Return:-6"));
}

TEST_F(TForm1Test, ConnectAndDisconnectSwitchCaptionTimerAndCommands) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    TForm1& form = Form(&recorder);
    QPushButton* button = Child<QPushButton>("BitBtn2");

    button->click();
    EXPECT_TRUE(form.Connected());
    EXPECT_EQ(button->text(), QStringLiteral("断开连接"));
    EXPECT_EQ(Text("esEnd"), QString());

    // Every command reads the fixed integers afresh from the hidden edit boxes.
    Child<QLineEdit>("Edit1")->setText(QStringLiteral("17"));
    Child<QLineEdit>("Edit2")->setText(QStringLiteral("-4"));
    button->click();
    EXPECT_FALSE(form.Connected());
    EXPECT_EQ(button->text(), QStringLiteral("连 接"));

    // Exactly two calls: the test runs no event loop between the clicks, so the timer gets no
    // chance to add polling commands. The second call must carry 17 and -4, not the 8811 and 9986
    // sent on opening.
    ASSERT_EQ(recorder.Calls.size(), 2u);
    EXPECT_EQ(recorder.Calls[0].Command, VorskOpenPort);
    EXPECT_EQ(recorder.Calls[0].Arg2, 0);
    EXPECT_EQ(recorder.Calls[0].Arg3, 8811);
    EXPECT_EQ(recorder.Calls[0].Arg4, "9986");
    EXPECT_EQ(recorder.Calls[1].Command, VorskClose);
    EXPECT_EQ(recorder.Calls[1].Arg2, 0);
    EXPECT_EQ(recorder.Calls[1].Arg3, 17);
    EXPECT_EQ(recorder.Calls[1].Arg4, "-4");
}

TEST_F(TForm1Test, FixedIntegerThatIsNoNumberIsReportedAndNothingIsSent) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    TForm1& form = Form(&recorder);
    Child<QLineEdit>("Edit1")->setText(QStringLiteral("88x"));
    // Created before the handler runs, so that the message can be checked in Shown().
    TDemoMessageRecorder messages;
    form.BitBtn2Click();
    EXPECT_FALSE(form.Connected());
    // The number is checked before anything is sent; the real library would have accepted the
    // connection.
    EXPECT_TRUE(recorder.Calls.empty());
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_TRUE(messages.Shown()[0].contains(QStringLiteral("88x")));
}

TEST_F(TForm1Test, StepWithCardFillsEveryValueAndThePhoto) {
    struct TCase {
        const char* Sex;
        const char* Nation;
        const char* SexShown;
        const char* NationShown;
    };
    const TCase cases[] = {{"1", "01", "男", "汉族"}, {"2", "56", "女", "基诺族"},
                           {"9", "22", "女", "畲族"}, {"0", "5", "女", "维吾尔族"},
                           {"1", "57", "男", "57"},   {"2", "99", "女", "99"}};
    for (const TCase& c : cases) {
        PutCard({.Sex = QString::fromLatin1(c.Sex), .Nation = QString::fromLatin1(c.Nation)});
        TForm1& form = ConnectedForm();
        TDemoMessageRecorder messages;
        form.Timer1Timer();

        QStringList expected(std::begin(FullCard), std::end(FullCard));
        expected[1] = QString::fromUtf8(c.SexShown);
        expected[2] = QString::fromUtf8(c.NationShown);
        EXPECT_EQ(Values(), expected) << c.Sex << " " << c.Nation;
        EXPECT_EQ(Photo(), TestPhoto()) << c.Sex << " " << c.Nation;
        EXPECT_TRUE(messages.Shown().empty());
        EXPECT_TRUE(form.Connected());
    }
}

TEST_F(TForm1Test, StepSendsVerifyThenReadWithThePathBase) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    TForm1& form = ConnectedForm(&recorder);
    // Drops the open command, so the two calls below are the step's own.
    recorder.Calls.clear();
    form.Timer1Timer();
    ASSERT_EQ(recorder.Calls.size(), 2u);
    EXPECT_EQ(recorder.Calls[0].Command, VorskVerifyCard);
    EXPECT_EQ(recorder.Calls[0].Arg2, 1);
    EXPECT_EQ(recorder.Calls[0].Arg3, 8811);
    EXPECT_EQ(recorder.Calls[0].Arg4, "9986");
    EXPECT_EQ(recorder.Calls[1].Command, VorskReadCard);
    EXPECT_EQ(recorder.Calls[1].Arg2, 1);
    EXPECT_EQ(recorder.Calls[1].Arg3, 8811);
    // The read command gets the path without a suffix, in the encoding of file names; the library
    // adds ".txt" itself, as the next check shows.
    EXPECT_EQ(recorder.Calls[1].Arg4, QFile::encodeName(folder_.filePath(QStringLiteral("tt"))));
    EXPECT_TRUE(QFile::exists(folder_.filePath(QStringLiteral("tt.txt"))));
}

TEST_F(TForm1Test, StepWithoutCardChangesNothing) {
    PutCard({});
    TForm1& form = ConnectedForm();
    form.Timer1Timer();
    ASSERT_EQ(Text("esName"), FullCard[0]);

    // 0 and 1 do not count as a found card any more than an error does. The name on the card
    // differs from the one shown, so a read that took place all the same would be seen.
    for (int32_t verifyResult : {-6, 0, 1}) {
        PutCard({.Name = QStringLiteral("李四"), .VerifyResult = verifyResult});
        TDemoMessageRecorder messages;
        form.Timer1Timer();
        EXPECT_EQ(Values(), QStringList(std::begin(FullCard), std::end(FullCard))) << verifyResult;
        EXPECT_EQ(Photo(), TestPhoto()) << verifyResult;
        EXPECT_TRUE(messages.Shown().empty());
        EXPECT_TRUE(form.Connected());
    }
}

TEST_F(TForm1Test, NewCardBlanksTheOldValuesAndPhotoBeforeTheRead) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    TForm1& form = ConnectedForm(&recorder);
    form.Timer1Timer();
    ASSERT_EQ(Text("esName"), FullCard[0]);

    QStringList valuesAtRead;
    QImage photoAtRead;
    // Set after the first step, so it sees the second read alone. It runs before the window
    // handles the result: what it captures is on screen while the command is under way, and blank
    // labels there prove that the old card was wiped before the read, not after it.
    recorder.AfterCommand = [&](uint8_t command, int32_t&) {
        if (command != VorskReadCard) return;
        valuesAtRead = Values();
        photoAtRead = Photo();
    };
    PutCard({.Name = QStringLiteral("李四")});
    form.Timer1Timer();
    EXPECT_EQ(valuesAtRead, QStringList(9, QString()));
    EXPECT_TRUE(IsBlankPhoto(photoAtRead));
    EXPECT_EQ(Text("esName"), QStringLiteral("李四"));
    EXPECT_EQ(Photo(), TestPhoto());
}

TEST_F(TForm1Test, ReadErrorShowsItsMessageAndLeavesValuesBlank) {
    const std::pair<int32_t, const char*> cases[] = {{-1, "相片解码错误"},
                                                     {-2, "wlt文件后缀错误"},
                                                     {-3, "wlt文件打开错误"},
                                                     {-4, "wlt文件格式错误"},
                                                     {-6, "设备连接错误"},
                                                     {-5, nullptr},
                                                     {0, nullptr},
                                                     {1, nullptr},
                                                     {-62171, nullptr}};
    for (const auto& [readResult, message] : cases) {
        PutCard({});
        TForm1& form = ConnectedForm();
        form.Timer1Timer();
        ASSERT_EQ(Text("esName"), FullCard[0]);

        PutCard({.ReadResult = readResult});
        TDemoMessageRecorder messages;
        form.Timer1Timer();
        const std::vector<QString> expected =
            message ? std::vector<QString>{QString::fromUtf8(message)} : std::vector<QString>{};
        EXPECT_EQ(messages.Shown(), expected) << readResult;
        EXPECT_TRUE(AllValuesBlank()) << readResult;
        EXPECT_TRUE(IsBlankPhoto(Photo())) << readResult;
        EXPECT_TRUE(form.Connected()) << readResult;
    }
}

TEST_F(TForm1Test, TextRecordNotExactly256BytesLeavesValuesAndPhotoBlank) {
    const QString textFile = folder_.filePath(QStringLiteral("tt.txt"));
    // How the record is spoilt after the library wrote it.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"255 bytes", [&] { QFile::resize(textFile, 255); }},
        {"empty", [&] { QFile::resize(textFile, 0); }},
        {"missing", [&] { QFile::remove(textFile); }},
        {"a folder", [&] {
             QFile::remove(textFile);
             QDir().mkdir(textFile);
         }}};
    for (const auto& [what, spoil] : cases) {
        PutCard({});
        TRecordingLibrary recorder(library_.get());
        recorder.AfterCommand = [&](uint8_t command, int32_t& result) {
            if (command == VorskReadCard && result == VorskSuccess) spoil();
        };
        TForm1& form = ConnectedForm(&recorder);
        form.Timer1Timer();
        EXPECT_TRUE(AllValuesBlank()) << what;
        EXPECT_TRUE(IsBlankPhoto(Photo())) << what;
        EXPECT_TRUE(form.Connected()) << what;
        form_.reset();
        QDir(textFile).removeRecursively();
    }
}

TEST_F(TForm1Test, NonNumericNationCodeStopsTheStepAfterEsFolk) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    recorder.AfterCommand = [&](uint8_t command, int32_t& result) {
        if (command != VorskReadCard || result != VorskSuccess) return;
        QFile file(folder_.filePath(QStringLiteral("tt.txt")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(32));
        file.write(
            QByteArray("X\0"
                       "1\0",
                       4));
    };
    TForm1& form = ConnectedForm(&recorder);
    TDemoMessageRecorder messages;
    form.Timer1Timer();

    QStringList expected(9, QString());
    expected[0] = FullCard[0];
    expected[1] = FullCard[1];
    expected[2] = QStringLiteral("X1");
    EXPECT_EQ(Values(), expected);
    EXPECT_TRUE(IsBlankPhoto(Photo()));
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(form.Connected());
}

TEST_F(TForm1Test, ClearBlanksTheValuesAndKeepsThePhoto) {
    PutCard({});
    TForm1& form = ConnectedForm();
    form.Timer1Timer();
    ASSERT_EQ(Text("esName"), FullCard[0]);
    Child<QPushButton>("BitBtn3")->click();
    EXPECT_TRUE(AllValuesBlank());
    // Unlike the wipe before a new card, the button leaves the photo alone.
    EXPECT_EQ(Photo(), TestPhoto());
}

TEST_F(TForm1Test, ReadShowsTheLibrarysTextsAsTheyAre) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    TForm1& form = Form(&recorder);
    // Before any card was read the library gives empty texts.
    Child<QLabel>("esEnd")->setText(QStringLiteral("x"));
    // esEnd held "x", so this press must have overwritten it with the library's empty text.
    form.BitBtn4Click();
    EXPECT_TRUE(AllValuesBlank());

    PutCard({.Sex = QStringLiteral("9"), .Nation = QStringLiteral("56")});
    form.BitBtn2Click();
    form.Timer1Timer();
    // Cleared, so the values checked below come from the Read button and not from the step.
    form.BitBtn3Click();
    recorder.Calls.clear();
    Child<QPushButton>("BitBtn4")->click();
    QStringList expected(std::begin(FullCard), std::end(FullCard));
    // The same code "9" is shown as "女" by a polling step, which maps it in the window; here the
    // library's own wording appears.
    expected[1] = QStringLiteral("未说明");  // not mapped like the card's sex code
    expected[2] = QStringLiteral("基诺族");
    EXPECT_EQ(Values(), expected);
    // Getting the texts sends no command, so the reader is not touched.
    EXPECT_TRUE(recorder.Calls.empty());
}

TEST_F(TForm1Test, Button1PutsZpBmpFromTheWorkingFolderIntoPhotoAndClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known content, to show further down that a failed load leaves the clipboard as it was.
    clipboard->setText(QStringLiteral("before"));
    // zp.bmp is opened by a relative name, so the working folder decides which file is meant.
    ASSERT_TRUE(QDir::setCurrent(folder_.path()));
    TForm1& form = Form();

    TDemoMessageRecorder messages;
    form.Button1Click();
    ASSERT_EQ(messages.Shown().size(), 1u);
    EXPECT_TRUE(messages.Shown()[0].startsWith(QStringLiteral("zp.bmp")));
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    ASSERT_TRUE(QFile::copy(QStringLiteral("photo.bmp"), QStringLiteral("zp.bmp")));
    Child<QPushButton>("Button1")->click();
    // Still the message of the first press; the second one added none.
    EXPECT_EQ(messages.Shown().size(), 1u);
    EXPECT_EQ(Photo(), TestPhoto());
    EXPECT_EQ(clipboard->image().convertToFormat(QImage::Format_RGB32), TestPhoto());
}

TEST_F(TForm1Test, ClosingSendsTheCloseCommandOnlyWhileConnected) {
    PutCard({});
    TRecordingLibrary recorder(library_.get());
    // A window that is not connected closes without a command.
    Form(&recorder).close();
    EXPECT_TRUE(recorder.Calls.empty());

    TForm1& form = ConnectedForm(&recorder);
    // Shown first, so that the later isVisible() check proves the button closed it.
    form.show();
    recorder.Calls.clear();
    Child<QPushButton>("BitBtn1")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Connected());
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].Command, VorskClose);
    // The close command of a closing window carries 1 here, while the one from the disconnect
    // button carries 0.
    EXPECT_EQ(recorder.Calls[0].Arg2, 1);
    EXPECT_EQ(recorder.Calls[0].Arg4, "9986");
}

TEST_F(TForm1Test, DefaultPathBaseIsTheProgramFolderWhateverTheWorkingFolder) {
    // Moved away from the program's folder, so a path base that followed the working folder would
    // differ from the expected one.
    ASSERT_TRUE(QDir::setCurrent(folder_.path()));
    // The library is never reached: the read gives an unlisted code and writes nothing.
    TRecordingLibrary recorder(nullptr);
    // Opening and verifying succeed without a library, so the step gets as far as the read. The
    // code -5 has no message and ends it there, before any file is needed.
    recorder.AfterCommand = [](uint8_t command, int32_t& result) {
        if (command == VorskReadCard) result = -5;
    };
    // Built without a path base, unlike in Form(), to get the default one.
    form_ = std::make_unique<TForm1>(recorder);
    const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/tt");
    EXPECT_EQ(form_->PathBase(), expected);

    form_->BitBtn2Click();
    form_->Timer1Timer();
    ASSERT_EQ(recorder.Calls.size(), 3u);
    // Index 2, since the open and verify commands come before it.
    EXPECT_EQ(recorder.Calls[2].Command, VorskReadCard);
    EXPECT_EQ(recorder.Calls[2].Arg4, QFile::encodeName(expected));
}

// Without VorskSim.ini the library speaks to a reader module; here one on a pseudo-terminal,
// named in VorskReader.ini beside where VorskSim.ini would be.
TEST_F(TForm1Test, ReaderModuleShowsTheCardAndThePlaceholderPhoto) {
    vorsk::test::TSimulatedModule module;
    ASSERT_TRUE(module.Ok());
    module.SetCard({u"王芳", u"2", u"01", u"19850612", u"江苏省南京市玄武区梧桐路18号",
                    u"320102198506120024", u"南京市公安局玄武分局", u"20180315", u"长期"});
    QFile settings(folder_.filePath(QStringLiteral("VorskReader.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Reader]\nPort=" + QByteArray::fromStdString(module.PortPath()) + "\n");
    settings.close();

    TForm1& form = ConnectedForm();
    TDemoMessageRecorder messages;
    form.Timer1Timer();
    EXPECT_EQ(
        Values(),
        (QStringList{QStringLiteral("王芳"), QStringLiteral("女"), QStringLiteral("汉族"),
                     QStringLiteral("19850612"), QStringLiteral("江苏省南京市玄武区梧桐路18号"),
                     QStringLiteral("320102198506120024"), QStringLiteral("南京市公安局玄武分局"),
                     QStringLiteral("20180315"), QStringLiteral("长期")}));
    QImage photo = Photo();
    ASSERT_EQ(photo.size(), QSize(102, 126));
    EXPECT_EQ(photo.pixel(0, 0), qRgb(0x50, 0x50, 0x50));  // the frame
    EXPECT_EQ(photo.pixel(6, 6), qRgb(0xD8, 0xD8, 0xD8));  // the ground
    EXPECT_EQ(
        photo,
        QImage(folder_.filePath(QStringLiteral("tt.bmp"))).convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(messages.Shown().empty());

    // The card taken away: the step ends quietly and the values stay.
    module.SetBehaviour(vorsk::test::TModuleBehaviour::NoCard);
    form.Timer1Timer();
    EXPECT_EQ(Text("esName"), QStringLiteral("王芳"));
    EXPECT_TRUE(form.Connected());
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_EQ(module.Faults(), std::vector<std::string>());
}
