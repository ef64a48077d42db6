/*
 * Drives the door lock test dialog through simulated clicks and typing, then checks its widgets,
 * the calls that reach a fake device and the messages shown. The shared fixture stops the clock at
 * 14:05:09 on 2024-03-01 before building the form, so the opening times can be compared exactly.
 * Tests change the options or the fake's fields first, then click. Since the form works on those
 * same objects, changes made after it is built still take effect.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DateTimeUnit.h"
#include "DoorlockTestFormUnit.h"
#include "FakeDoorlock.h"
#include "MessageBoxUnit.h"
#include "RoomLocksUnit.h"
#include "SysOptionUnit.h"

namespace {

using doorlock_test::TClockScope;
using doorlock_test::TFakeDoorlock;
using doorlock_test::TSetClock;

// 2024-03-01 14:05:09 (a function: EncodeDateTime is not ready during static initialisation)
TDateTime OpeningTime() { return EncodeDateTime({2024, 3, 1, 14, 5, 9, 0}); }

// Each test gets a new fixture, so recorded calls, messages and edited fields don't carry over.
class DoorlockTestFormTest : public testing::Test {
protected:
    DoorlockTestFormTest() { options_.DelayMinutes = 10; }

    // Looks a child up by object name and type. EXPECT_NE is used because gtest's ASSERT macros
    // return void and can't stand in a function that returns a value; a caller that must stop on a
    // null result asserts it itself.
    template <class Widget>
    Widget* Find(const char* name) {
        Widget* widget = form_.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

    // Declaration order matters. The clock must be installed before form_ fills its date fields,
    // and device_, options_ and locks_ must outlive the form that refers to them. Destruction runs
    // in reverse, so the scope uninstalls clock_ before it is destroyed.
    TSetClock clock_{OpeningTime()};
    TClockScope clockScope_{clock_};
    TFakeDoorlock device_;
    TSysOption options_{"unused.ini"};
    TRoomLocks locks_;
    TDoorlockTestForm form_{device_, nullptr, options_, locks_};
    TMessageBoxRecorder boxes_;
};

struct TControl {
    const char* Name;
    const char* Kind;
    int Left, Top, Width, Height;
    const char* Text;  // nullptr: set at opening
};

// Every control in tab order, then the labels.
const TControl Controls[] = {
    {"OpenPortBtn", "QPushButton", 144, 24, 75, 25, "打开串口"},
    {"ClosePortBtn", "QPushButton", 424, 24, 75, 25, "关闭串口"},
    {"CardNoTxt", "QLineEdit", 160, 304, 121, 21, ""},
    {"RoomNoTxt", "QLineEdit", 424, 152, 71, 21, "01"},
    {"RoomFloorCodeTxt", "QLineEdit", 280, 152, 71, 21, "01"},
    {"RoomBuildingCodeTxt", "QLineEdit", 160, 152, 71, 21, "00"},
    {"ReadCardBtn", "QPushButton", 320, 304, 75, 25, "读卡"},
    {"WriteCardBtn", "QPushButton", 424, 248, 75, 25, "写卡"},
    {"EraseCardBtn", "QPushButton", 424, 304, 75, 25, "销卡"},
    {"CheckInDateTimeTxt", "QLineEdit", 160, 200, 121, 21, "2024-03-01 13:05:09"},
    {"CheckOutDateTimeTxt", "QLineEdit", 336, 200, 121, 21, "2024-03-03 14:05:09"},
    {"beepBtn", "QPushButton", 280, 24, 75, 25, "Beep"},
    {"IsCopyCheckBox", "QCheckBox", 320, 256, 57, 17, "复制"},
};

const struct {
    int Left, Top;
    const char* Text;
} Labels[] = {{104, 152, "楼号:"},     {248, 152, "楼层:"}, {392, 152, "房号:"},
              {96, 200, "起始时间："}, {304, 200, "到"},    {104, 312, "卡号"}};

// QAbstractButton covers both push buttons and the check box; other widget kinds give a null
// string.
QString TextOf(QWidget* widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return {};
}

TEST_F(DoorlockTestFormTest, OpensWithTheControlsTheirPlacesAndTexts) {
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(form_.size(), QSize(599, 394));
    EXPECT_TRUE(form_.isModal());
    QWidget* previous = nullptr;
    for (const TControl& control : Controls) {
        SCOPED_TRACE(control.Name);
        QWidget* widget = Find<QWidget>(control.Name);
        ASSERT_NE(widget, nullptr);
        // Compares the exact class name, so a subclass of the expected widget would fail here.
        EXPECT_STREQ(widget->metaObject()->className(), control.Kind);
        EXPECT_EQ(widget->geometry(),
                  QRect(control.Left, control.Top, control.Width, control.Height));
        EXPECT_EQ(TextOf(widget), QString::fromUtf8(control.Text));
        // The focus chain holds widgets that take no focus too, so a label placed between two
        // controls would fail this check.
        if (previous) {
            EXPECT_EQ(previous->nextInFocusChain(), widget);
        }
        previous = widget;
    }
    EXPECT_FALSE(Find<QCheckBox>("IsCopyCheckBox")->isChecked());

    // Labels are matched by their text, as the table gives them no object names, and only their
    // position is compared.
    const QList<QLabel*> labels = form_.findChildren<QLabel*>();
    for (const auto& expected : Labels) {
        const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel* label) {
            return label->text() == QString::fromUtf8(expected.Text);
        });
        ASSERT_NE(found, labels.end()) << expected.Text;
        EXPECT_EQ((*found)->pos(), QPoint(expected.Left, expected.Top)) << expected.Text;
    }
}

// The opening times derive from the stopped clock: one hour before 14:05:09 gives 13:05:09, and
// two days after it gives the end on 2024-03-03.
TEST_F(DoorlockTestFormTest, WriteWithUntouchedFieldsUsesRoom000101AndTheTypedTimes) {
    options_.UseNativeDoorlockDb = false;
    Click("WriteCardBtn");
    ASSERT_EQ(device_.IssueCalls().size(), 1u);
    const doorlock_test::TIssueCall call = device_.IssueCalls()[0];
    EXPECT_EQ(call.RegisterId, "");
    EXPECT_EQ(call.RoomBuildingCode + call.RoomFloorCode + call.RoomNo, "000101");
    EXPECT_EQ(call.RoomBuildingCode, "00");
    EXPECT_EQ(call.GuestName, "Test");
    // As typed: DelayMinutes (10) moves neither end.
    EXPECT_EQ(call.StartDate, EncodeDateTime({2024, 3, 1, 13, 5, 9, 0}));
    // Date and time parameters both carry the full date-time, not a split into day and time of
    // day.
    EXPECT_EQ(call.StartTime, call.StartDate);
    EXPECT_EQ(call.EndDate, EncodeDateTime({2024, 3, 3, 14, 5, 9, 0}));
    EXPECT_EQ(call.EndTime, call.EndDate);
    EXPECT_FALSE(call.IsCopy);
    EXPECT_EQ(call.CardNoOnEntry, 0);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(DoorlockTestFormTest, WriteWithTheRoomTableStartsNowLessDelayAndPassesTheCopyFlag) {
    options_.UseNativeDoorlockDb = true;
    Find<QLineEdit>("RoomNoTxt")->setText(QStringLiteral("18"));
    // The point lies near the left edge, on the box itself, halfway down the 17-pixel height.
    QTest::mouseClick(Find<QCheckBox>("IsCopyCheckBox"), Qt::LeftButton, {}, QPoint(5, 8));
    Click("WriteCardBtn");
    ASSERT_EQ(device_.IssueCalls().size(), 1u);
    EXPECT_EQ(device_.IssueCalls()[0].RoomNo, "18");
    EXPECT_TRUE(device_.IssueCalls()[0].IsCopy);
    // 14:05:09 less 10 minutes is 13:55:09; the 13:05:09 still in the start field is ignored in
    // this mode.
    EXPECT_EQ(FormatTimeStamp(device_.IssueCalls()[0].StartDate), "2024-03-01 13:55:09");
}

// Typed years of one or two digits lie within 50 years of the clock's year (2024).
TEST_F(DoorlockTestFormTest, ShortYearsTypedAreTheYearsAroundNow) {
    options_.UseNativeDoorlockDb = false;
    const struct {
        const char* CheckIn;
        const char* CheckOut;
        const char* Start;
        const char* End;
    } cases[] = {
        {"24-03-01 14:00:00", "1-3-3 12:00", "2024-03-01 14:00:00", "2001-03-03 12:00:00"},
        {"74-03-01 14:00:00", "73-3-3 12:00", "1974-03-01 14:00:00", "2073-03-03 12:00:00"},
    };
    // With 2024 as the centre, 74 becomes 1974 (50 years back), while 73 becomes 2073 (49 ahead),
    // because 1973 would be 51 back. Omitted seconds read as zero. The first case ends before it
    // starts and is still issued without a message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CheckIn);
        Find<QLineEdit>("CheckInDateTimeTxt")->clear();
        QTest::keyClicks(Find<QLineEdit>("CheckInDateTimeTxt"), QString::fromLatin1(c.CheckIn));
        Find<QLineEdit>("CheckOutDateTimeTxt")->clear();
        QTest::keyClicks(Find<QLineEdit>("CheckOutDateTimeTxt"), QString::fromLatin1(c.CheckOut));
        Click("WriteCardBtn");
        ASSERT_FALSE(device_.IssueCalls().empty());
        EXPECT_EQ(FormatTimeStamp(device_.IssueCalls().back().StartDate), c.Start);
        EXPECT_EQ(FormatTimeStamp(device_.IssueCalls().back().EndDate), c.End);
    }
    EXPECT_TRUE(boxes_.Shown().empty());
}

// With no number set, the fake leaves its argument alone, so "0" shows what the form passed in.
// 4294967296 is 2^32, which would be lost in 32 bits, and -7 appears even though the read returns
// false.
TEST_F(DoorlockTestFormTest, ReadShowsTheNumberWhateverTheResult) {
    const struct {
        bool Result;
        std::optional<int64_t> CardNo;
        const char* Shown;
    } cases[] = {
        {false, std::nullopt, "0"},
        {true, 4294967296, "4294967296"},
        {false, -7, "-7"},
    };
    for (const auto& c : cases) {
        device_.ReadResult = c.Result;
        device_.ReadCardNo = c.CardNo;
        Click("ReadCardBtn");
        EXPECT_EQ(Find<QLineEdit>("CardNoTxt")->text(), QString::fromLatin1(c.Shown));
    }
}

TEST_F(DoorlockTestFormTest, ButtonsCallTheirOperation) {
    for (const char* button : {"OpenPortBtn", "beepBtn", "ClosePortBtn", "EraseCardBtn"})
        Click(button);
    EXPECT_EQ(device_.CallNames(),
              (std::vector<std::string>{"OpenPort", "Beep", "ClosePort", "EraseCard"}));
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(DoorlockTestFormTest, UnreadableTimeShowsTheConversionErrorAndCallsNothing) {
    for (const char* field : {"CheckInDateTimeTxt", "CheckOutDateTimeTxt"}) {
        SCOPED_TRACE(field);
        boxes_.Clear();
        // The valid text is put back after each round, so the second round fails because of its
        // own field alone.
        const QString kept = Find<QLineEdit>(field)->text();
        Find<QLineEdit>(field)->clear();
        Click("WriteCardBtn");
        ASSERT_EQ(boxes_.Shown().size(), 1u);
        EXPECT_EQ(boxes_.Shown()[0].Text, QStringLiteral("'' is not a valid date and time"));
        EXPECT_EQ(boxes_.Shown()[0].Icon, TMessageIcon::Error);
        // Both times are converted before the device is touched, so a bad end time also prevents
        // the issue call.
        EXPECT_TRUE(device_.CallNames().empty());
        Find<QLineEdit>(field)->setText(kept);
    }
}

TEST_F(DoorlockTestFormTest, DeviceErrorIsShownAndTheWindowStaysOpen) {
    // A form that was never shown would report itself invisible, making the final visibility check
    // meaningless.
    form_.show();
    device_.Fail = true;
    for (const char* button : {"OpenPortBtn", "ReadCardBtn", "WriteCardBtn"}) Click(button);
    ASSERT_EQ(boxes_.Shown().size(), 3u);
    for (const auto& shown : boxes_.Shown()) {
        EXPECT_EQ(shown.Text, QStringLiteral("encoder exploded"));
        EXPECT_EQ(shown.Caption, QStringLiteral("TarvelHostara门锁接口"));
    }
    EXPECT_TRUE(form_.isVisible());
    // The fake throws before ReadCard returns, so the number field keeps its empty opening text.
    EXPECT_EQ(Find<QLineEdit>("CardNoTxt")->text(), QString());
}

}  // namespace
