// The About window on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "AboutFormUnit.h"
#include "GlobalsUnit.h"

namespace {

// Finds the label by its object name. The pointer is used unchecked, so name must be that of a
// label in the window.
QString LabelText(QWidget& window, const char* name) {
    return window.findChild<QLabel*>(name)->text();
}

TEST(AboutFormTest, CaptionAndTitleFollowTheMode) {
    const struct {
        int32_t mode;
        QString caption;
        QString title;
    } cases[] = {
        {1, QStringLiteral("关于 TarvelHostara门锁接口"), QStringLiteral("TarvelHostara门锁接口")},
        {2, QStringLiteral("关于 TarvelHostara公安接口"), QStringLiteral("TarvelHostara公安接口")},
        {3, QStringLiteral("关于..."), QString()},
    };
    // The window is never shown in this loop, so its texts must be in place once the constructor
    // returns. That is why the mode is set before about is built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        InterfaceMode = c.mode;
        TAboutForm about(nullptr);
        EXPECT_EQ(about.windowTitle(), c.caption);
        EXPECT_EQ(LabelText(about, "lblAppTitle"), c.title);
        EXPECT_EQ(LabelText(about, "lblVersion"), QStringLiteral("版本 1.0.0.0"));
        EXPECT_FALSE(LabelText(about, "lblCopyright").isEmpty());
        EXPECT_FALSE(LabelText(about, "lblCompany").isEmpty());
        auto* memo = about.findChild<QPlainTextEdit*>("mmo");
        ASSERT_NE(memo, nullptr);
        EXPECT_FALSE(memo->isEnabled());
        EXPECT_TRUE(memo->toPlainText().isEmpty());
    }
    // InterfaceMode is a global of the whole process. Without this line the tests that follow
    // would start in mode 3.
    InterfaceMode = PoliceInterfaceMode;
}

TEST(AboutFormTest, OkHasTheFocusAndClosesTheWindow) {
    InterfaceMode = PoliceInterfaceMode;
    TAboutForm about(nullptr);
    about.show();
    // A widget reports focus only while its window is the active one, so the activation has to
    // come before the hasFocus check.
    QApplication::setActiveWindow(&about);
    auto* ok = about.findChild<QPushButton*>("btnOK");
    EXPECT_EQ(ok->text(), QStringLiteral("确定(&O)"));
    EXPECT_TRUE(ok->hasFocus());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

}  // namespace
