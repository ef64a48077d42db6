// Qt's own texts in Chinese: the standard buttons of message boxes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "TranslationsUnit.h"

namespace {

TEST(TranslationsTest, StandardButtonsReadInChinese) {
    // The translations go in before the box is built, so its buttons are created with them in
    // force.
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } cases[] = {{QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}};
    // The box is never shown. button() returns null for a button the box lacks, so each button in
    // cases must also be among these flags.
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    for (const auto& c : cases)
        EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
