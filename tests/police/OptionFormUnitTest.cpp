/*
 * Drives the port option dialog through its widgets with simulated clicks and keys, against an
 * option file in a temporary folder. The fixture writes an ini naming COM1 and loads it, and a
 * test then builds a form on that option. The outcome is judged from three sides: the dialog's
 * result and visibility, the message boxes the recorder caught, and what the file on disk holds
 * afterwards. As the form offers nothing but Auto, a save shows up as COM1 giving way to Auto.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "MessageBoxUnit.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "PoliceTestSupport.h"

namespace {

using police_test::ReadBytes;
using police_test::TTempFolder;
using police_test::WriteBytes;

// findChild gives null when no child has both this type and this object name. The EXPECT records
// that but does not stop the test, so a caller that dereferences the result has to check it first.
template <typename TWidget>
TWidget* Find(QWidget& form, const char* name) {
    auto* widget = form.findChild<TWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

class OptionFormTest : public testing::Test {
protected:
    OptionFormTest() {
        // The file has to exist before Load, so that option_ starts out from COM1.
        WriteBytes(optionFile_, OriginalIni);
        option_.Load();
    }

    // COM1 differs from the Auto that the form saves, so a write cannot go unnoticed. The CRLF
    // line ends count too, because the cancel test compares the file byte for byte.
    static constexpr const char* OriginalIni =
        "[SysOption]\r\nPolicePortNo=9000\r\n[DoorlockOption]\r\nPortName=COM1\r\n";

    TTempFolder folder_;
    // Members are initialised in declaration order: the folder gives this path, and the path gives
    // option_ its file, so the three must stay in this order.
    std::string optionFile_ = folder_.File("Option.ini");
    TOption option_{optionFile_};
    TMessageBoxRecorder boxes_;
};

TEST_F(OptionFormTest, ShowsTheFixedPortListWithAutoSelected) {
    TOptionForm form(option_);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("VeyraK7型号扫描仪接口配置"));
    EXPECT_EQ(form.size(), QSize(303, 163));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.font().pixelSize(), 12);

    auto* label = Find<QLabel>(form, "Label2");
    auto* ports = Find<QComboBox>(form, "PortNameCmb");
    auto* ok = Find<QPushButton>(form, "OKBtn");
    auto* cancel = Find<QPushButton>(form, "CancelBtn");
    ASSERT_TRUE(label && ports && ok && cancel);

    EXPECT_EQ(label->text(), QStringLiteral("端    口："));
    EXPECT_EQ(label->pos(), QPoint(36, 35));
    QStringList entries;
    for (int i = 0; i < ports->count(); ++i) entries << ports->itemText(i);
    EXPECT_EQ(entries, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "USB1", "USB2",
                                    "USB3", "USB4", "USB5", "USB6", "Auto"}));
    // The loaded option says COM1, yet the box shows Auto: the selection does not follow the file.
    // With the box disabled as well, the user cannot pick another entry.
    EXPECT_EQ(ports->currentText(), QStringLiteral("Auto"));
    EXPECT_FALSE(ports->isEnabled());
    EXPECT_FALSE(ports->isEditable());
    EXPECT_EQ(ports->geometry().topLeft(), QPoint(96, 31));
    EXPECT_EQ(ports->width(), 153);

    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_EQ(ok->geometry(), QRect(74, 92, 73, 23));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(cancel->geometry(), QRect(170, 92, 73, 23));
}

TEST_F(OptionFormTest, OkSavesAutoAndAsksForARestart) {
    TOptionForm form(option_);
    form.show();
    QTest::mouseClick(Find<QPushButton>(form, "OKBtn"), Qt::LeftButton);

    // An ASSERT, because indexing [0] of an empty list below would be undefined.
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes_.Shown()[0].Text, QStringLiteral("请重新启动程序,以启用设置的参数！"));
    EXPECT_EQ(boxes_.Shown()[0].Icon, TMessageIcon::Information);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());

    // A second TOption on the same path shows that the value reached the disk and not just the
    // form's own option.
    TOption reread(optionFile_);
    reread.Load();
    EXPECT_EQ(reread.PortName, "Auto");
    const std::string saved = ReadBytes(optionFile_);
    // The port number belongs to another section, which the save must leave in place.
    EXPECT_NE(saved.find("PolicePortNo=9000"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("COM1"), std::string::npos) << saved;
}

TEST_F(OptionFormTest, EnterIsOk) {
    TOptionForm form(option_);
    form.show();
    // The key goes to the form and not to a button; QDialog passes Enter on to its default button,
    // OKBtn.
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
}

TEST_F(OptionFormTest, CancelAndEscapeSaveNothing) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "CancelBtn");
        TOptionForm form(option_);
        form.show();
        if (escape)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            QTest::mouseClick(Find<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Rejected);
        // Rejected is 0, which is also a new dialog's result, so it is the hidden window that
        // proves the dialog closed.
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(boxes_.Shown().empty());
        EXPECT_EQ(ReadBytes(optionFile_), OriginalIni);
    }
}

TEST_F(OptionFormTest, SaveFailureIsShownAndTheWindowStaysOpen) {
    // The parent folder does not exist, so the file cannot be created whatever rights the user
    // running the test has.
    const std::string unwritable = folder_.File("missing-folder/Option.ini");
    TOption option(unwritable);
    TOptionForm form(option);
    form.show();
    QTest::mouseClick(Find<QPushButton>(form, "OKBtn"), Qt::LeftButton);

    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text, QString::fromStdString("Unable to write to " + unwritable));
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
}

}  // namespace
