// The member card test window on the offscreen platform, driven by its object names, on a
// fake device.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "CodePageUnit.h"
#include "FakeMember.h"
#include "GlobalsUnit.h"
#include "MainFormUnit.h"
#include "MemberDriverUnit.h"
#include "MemberInterfaceUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "MemberTestFormUnit.h"
#include "MessageBoxUnit.h"
#include "ServerProcess.h"
#include "WindowTestSupport.h"

namespace {

using member_test::TFakeMember;

// A miss is recorded as a failure but doesn't stop the test, since a function that returns a value
// can't use ASSERT_NE. The caller still gets nullptr, so a test that goes on to use the widget has
// to assert on it first. A child of the right name but another widget type counts as a miss too.
template <typename TWidget>
TWidget* Find(QWidget& form, const char* name) {
    auto* widget = form.findChild<TWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Types as a person would: QTest types only what a Latin keyboard has, other text goes in as
// an input method would.
void Type(QLineEdit* edit, const QString& text) {
    // Stays true for an empty text, which then goes to keyClicks and types nothing. One character
    // from U+0080 up sends the whole text through insert, so "酒店会员卡 " arrives in one piece with
    // its trailing blank.
    bool latin = true;
    for (QChar c : text) latin = latin && c.unicode() < 0x80;
    if (latin)
        QTest::keyClicks(edit, text);
    else
        edit->insert(text);
}

// Member order matters: the window is built on device_ and declared after it, so it is destroyed
// first and never outlives the device. The recorder comes before both, so it is in place for the
// window's whole life.
class MemberTestFormTest : public testing::Test {
protected:
    void Click(const char* button) {
        QTest::mouseClick(Find<QPushButton>(form_, button), Qt::LeftButton);
    }
    QComboBox* Channels() { return Find<QComboBox>(form_, "ChannelCmb"); }
    QLineEdit* CardNo() { return Find<QLineEdit>(form_, "CardNoEdit"); }
    QLineEdit* Password() { return Find<QLineEdit>(form_, "PasswordEdit"); }

    TMessageBoxRecorder boxes_;
    TFakeMember device_;
    TMemberTestForm form_{device_};
};

TEST_F(MemberTestFormTest, InitialState) {
    form_.show();
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(form_.size(), QSize(441, 311));
    // Equal minimum and maximum sizes mean the user can't resize the window.
    EXPECT_EQ(form_.minimumSize(), form_.maximumSize());
    EXPECT_TRUE(form_.isModal());

    struct TControl {
        const char* name;
        QString text;
        QRect place;  // an empty size: only the position is fixed
    };
    const TControl buttons[] = {
        {"OpenPortBtn", QStringLiteral("打开串口"), QRect(24, 16, 75, 25)},
        {"beepBtn", QStringLiteral("Beep"), QRect(160, 16, 75, 25)},
        {"ClosePortBtn", QStringLiteral("关闭串口"), QRect(296, 16, 75, 25)},
        {"ReadCardBtn", QStringLiteral("读卡"), QRect(118, 221, 75, 25)},
        {"WriteCardBtn", QStringLiteral("写卡"), QRect(238, 221, 75, 25)},
    };
    for (const TControl& c : buttons) {
        SCOPED_TRACE(c.name);
        auto* button = Find<QPushButton>(form_, c.name);
        // Ends the test here when the button is missing, because the next lines dereference it.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->geometry(), c.place);
    }
    const TControl labels[] = {
        {"Label3", QStringLiteral("类型"), QRect(94, 83, 0, 0)},
        {"Label1", QStringLiteral("卡号"), QRect(94, 133, 0, 0)},
        {"Label2", QStringLiteral("密码:"), QRect(94, 173, 0, 0)},
    };
    for (const TControl& c : labels) {
        SCOPED_TRACE(c.name);
        auto* label = Find<QLabel>(form_, c.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.text);
        EXPECT_EQ(label->pos(), c.place.topLeft());
    }

    QComboBox* channels = Channels();
    ASSERT_NE(channels, nullptr);
    EXPECT_TRUE(channels->isEditable());
    EXPECT_EQ(channels->count(), 2);
    EXPECT_EQ(channels->itemText(0), QStringLiteral("酒店会员卡"));
    EXPECT_EQ(channels->itemText(1), QStringLiteral("Tarvel联盟卡"));
    EXPECT_EQ(channels->currentText(), QStringLiteral("酒店会员卡"));
    EXPECT_EQ(channels->geometry().topLeft(), QPoint(150, 77));
    // Only position and width are compared for the combo box; its height is left open, unlike that
    // of the edits below.
    EXPECT_EQ(channels->width(), 169);

    EXPECT_EQ(CardNo()->geometry(), QRect(150, 125, 169, 21));
    EXPECT_EQ(Password()->geometry(), QRect(150, 165, 169, 21));
    EXPECT_TRUE(CardNo()->text().isEmpty());
    EXPECT_TRUE(Password()->text().isEmpty());
    // Building and showing the window must not touch the device; calls come only from the buttons.
    EXPECT_TRUE(device_.Calls.empty());
}

// The channel follows the edit text, not the chosen index: exactly the first item's text gives -1,
// and everything else gives 11. So typing "酒店会员卡" gives -1 without choosing the item, while one
// trailing blank turns it into 11.
TEST_F(MemberTestFormTest, ChannelComesFromTheComboBoxText) {
    struct TCase {
        const char* name;
        int index;      // the item chosen, or -1 to type text
        QString typed;  // typed over the edit text
        int32_t channel;
    };
    const TCase cases[] = {
        {"HotelCard", 0, {}, -1},
        {"AllianceCard", 1, {}, 11},
        {"HotelCardTypedExactly", -1, QStringLiteral("酒店会员卡"), -1},
        {"HotelCardWithTrailingBlank", -1, QStringLiteral("酒店会员卡 "), 11},
        {"AnyText", -1, QStringLiteral("abc"), 11},
        {"Empty", -1, QString(), 11},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.index >= 0) {
            Channels()->setCurrentIndex(c.index);
        } else {
            // Type adds to what is already there, so the previous case's text has to go first. For
            // the empty case this clearing is the whole input.
            Channels()->lineEdit()->clear();
            Type(Channels()->lineEdit(), c.typed);
        }
        EXPECT_EQ(form_.Channel(), c.channel);
        // The fake device keeps its call list across the cases, so each one starts from an empty
        // list. Both buttons must then pass on the same channel: -1 gives "ReadCard(0|-1)"
        // followed by "WriteCard(||||-1)".
        device_.Calls.clear();
        Click("ReadCardBtn");
        Click("WriteCardBtn");
        const std::string channel = std::to_string(c.channel);
        EXPECT_EQ(device_.Calls, (std::vector<std::string>{"ReadCard(0|" + channel + ")",
                                                           "WriteCard(||||" + channel + ")"}));
    }
}

// The result of the read doesn't decide what is shown: both edits take what the device left in its
// outputs. The order of the cases counts, as "M77" from the failed read must be gone after the
// read that sets nothing.
TEST_F(MemberTestFormTest, ReadShowsNumberAndPasswordWhateverTheResult) {
    struct TCase {
        const char* name;
        bool result;
        std::string cardNo, password;
    };
    const TCase cases[] = {
        {"ReadSetsBoth", true, Cp("会员 12"), "802615"},
        {"FailedReadStillShowsTheNumber", false, "M77", ""},
        {"ReadThatSetsNothingEmptiesBoth", true, "", ""},
    };
    CardNo()->setText(QStringLiteral("old"));
    Password()->setText(QStringLiteral("old"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        device_.ReadResult = c.result;
        device_.CardNo = c.cardNo;
        device_.Password = c.password;
        device_.GuestName = "unused";
        Click("ReadCardBtn");
        // The device hands over code page text and the edit holds Unicode, so both sides are
        // compared as UTF-8. The password is plain ASCII here and needs no conversion.
        EXPECT_EQ(CardNo()->text().toStdString(), CodePageToUtf8(c.cardNo));
        EXPECT_EQ(Password()->text().toStdString(), c.password);
    }
    // A read that merely returns false is not reported; a message box is kept for device errors.
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(MemberTestFormTest, PasswordShowsOnlyAsterisks) {
    device_.Password = "802615";
    Click("ReadCardBtn");
    EXPECT_EQ(Password()->echoMode(), QLineEdit::Password);
    // The echo mode alone doesn't settle the mask character, which Qt otherwise takes from the
    // widget style. displayText gives the masked text, one character for each typed one, so six
    // digits make six asterisks.
    EXPECT_EQ(Password()->displayText(), QStringLiteral("******"));
}

// The number has two blanks in front, one inside and one behind, so trimming at either end would
// change the recorded call. The second item gives the 11 at its end, and the refused write brings
// up no message.
TEST_F(MemberTestFormTest, WriteHandsOverTheTypedNumberWithItsBlanks) {
    form_.show();
    QTest::keyClicks(CardNo(), QStringLiteral("  M 001 "));
    Channels()->setCurrentIndex(1);
    device_.WriteResult = false;
    Click("WriteCardBtn");
    EXPECT_EQ(device_.Calls, std::vector<std::string>{"WriteCard(  M 001 ||||11)"});
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(MemberTestFormTest, PortButtonsCallTheDevice) {
    Click("OpenPortBtn");
    Click("beepBtn");
    Click("ClosePortBtn");
    EXPECT_EQ(device_.Calls, (std::vector<std::string>{"OpenPort", "Beep", "ClosePort"}));
}

TEST_F(MemberTestFormTest, DeviceErrorIsShownAndTheWindowStaysOpen) {
    form_.show();
    device_.Fail = true;
    for (const char* button :
         {"OpenPortBtn", "beepBtn", "ClosePortBtn", "ReadCardBtn", "WriteCardBtn"}) {
        SCOPED_TRACE(button);
        // Emptied for each button, so that the count of one below belongs to this click alone.
        boxes_.Clear();
        Click(button);
        ASSERT_EQ(boxes_.Shown().size(), 1u);
        EXPECT_EQ(boxes_.Shown()[0].Text, QStringLiteral("card device exploded"));
        EXPECT_EQ(boxes_.Shown()[0].Icon, TMessageIcon::Error);
        EXPECT_TRUE(form_.isVisible());
    }
}

// The main window's Test and Options commands in the member card mode go through the
// MemberDevice slot: with the slot empty nothing happens; with a device, Options runs its
// Configure and Test opens the test window modally on it.
TEST(MemberInterfacePlug, CommandsGoThroughTheSlot) {
    TMessageBoxRecorder boxes;
    TMemberInterface member("");
    EXPECT_EQ(member.Device(), nullptr);
    const TInterfacePlug plug = member.Plug();
    // The handler is a temporary that lives to the end of this statement, so the cast pointer is
    // only compared and never kept.
    EXPECT_NE(dynamic_cast<TMemberMessageHandler*>(plug.CreateHandler().get()), nullptr);

    // Every modal window that shows is noted, made to read a card and closed.
    QStringList shown;
    // Test blocks in the modal window's own event loop, so the clicks have to come from a timer
    // that fires inside that loop. It is started before the commands run; without its close() the
    // call would not return.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // With no modal window open this is null and the tick does nothing.
        if (QWidget* window = QApplication::activeModalWidget()) {
            shown << window->objectName() + " " + window->windowTitle();
            QTest::mouseClick(window->findChild<QPushButton*>("ReadCardBtn"), Qt::LeftButton);
            window->close();
        }
    });
    closer.start();

    TFakeMember device;
    // The slot is a global, so it is emptied explicitly rather than trusted to be empty after
    // other tests.
    MemberDevice = nullptr;
    plug.Configure();
    plug.Test();
    EXPECT_TRUE(shown.isEmpty());

    MemberDevice = &device;
    plug.Configure();
    plug.Test();
    MemberDevice = nullptr;
    // A single entry shows that Configure opened no window and Test opened just one. The read has
    // channel -1 because a new window starts on the first item.
    EXPECT_EQ(shown, QStringList{QStringLiteral("MemberTestForm 测试")});
    EXPECT_EQ(device.Calls, (std::vector<std::string>{"Configure", "ReadCard(0|-1)"}));
}

// The real driver's errors are GBK text, like every text across the driver interface: the
// Options command's message box and the test window's show them as the driver wrote them.
TEST(MemberDriverErrors, ReadAsWrittenInTheOptionsBoxAndTheTestWindow) {
    TMessageBoxRecorder boxes;
    TSettingsFolder settings;
    settings.Sys().MemberPortNo = vorsk::test::PickFreePort();
    WriteBytes((settings.Path() / "MemberSim.ini").string(),
               "[Configure]\nResult=error\nError=读写器未连接\n"
               "[OpenPort]\nResult=error\nError=串口被占用\n");
    TMemberDriver driver(MEMBER_SIM_PATH, settings.Path().string() + "/");
    TMemberInterface member("");
    InterfaceMode = MemberInterfaceMode;
    SetInterfacePlug(MemberInterfaceMode, member.Plug());
    MemberDevice = &driver;
    {
        TMainForm form;
        MainForm = &form;
        WhenModalShows([](QWidget* prompt) { TypeAndClick(prompt, "edtPswd", "", "btnOK"); });
        form.findChild<QAction*>("OptionAction")->trigger();
        MainForm = nullptr;
    }
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("读写器未连接"));
    EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::Error);

    boxes.Clear();
    TMemberTestForm form(driver);
    QTest::mouseClick(Find<QPushButton>(form, "OpenPortBtn"), Qt::LeftButton);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("串口被占用"));

    MemberDevice = nullptr;
    SetInterfacePlug(MemberInterfaceMode, {});
    InterfaceMode = PoliceInterfaceMode;
}

}  // namespace
