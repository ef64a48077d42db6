// The PC/SC member card driver's Configure window on Qt's offscreen platform, through a
// pcscd of the test's own with the virtual card: the readers, the wait, the site key's
// state (never its value) and the card read by its button.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "MemberPcscConfigureUnit.h"
#include "VirtualCardRig.h"

namespace {

const std::string SiteKeyHex = "6f1c2a9e4b7d03e8a5c6f90b12d34e5f708192a3b4c5d6e7f8091a2b3c4d5e6f";

TEST(MemberPcscConfigureTest, ShowsReadersWaitKeyStateAndTheCard) {
    TVirtualCardRig rig;
    const std::string problem = rig.Start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    ::setenv("PCSCLITE_CSOCK_NAME", rig.SocketPath().c_str(), 1);
    rig.NewCard("card", "ntag215", "04d2e1aa4b5c81");
    ASSERT_TRUE(rig.WaitUntilSeen());

    TPcscSettings settings;
    settings.WaitSeconds = 7;
    settings.SiteKey = ParseSiteKey(SiteKeyHex);
    TPcscReaders readers;
    TMemberPcscConfigureForm form(readers, settings);
    form.show();

    auto* list = form.findChild<QListWidget*>("ReadersList");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Virtual PCD 00 00"));
    EXPECT_EQ(form.findChild<QLabel*>("lblWait")->text(), QStringLiteral("7 s"));
    EXPECT_EQ(form.findChild<QLabel*>("lblSiteKey")->text(), QStringLiteral("已设置"));

    QTest::mouseClick(form.findChild<QPushButton*>("ReadCardBtn"), Qt::LeftButton);
    EXPECT_EQ(form.findChild<QLabel*>("lblCard")->text(), QStringLiteral("NTAG215, UID 04D2E1AA4B5C81"));

    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QString::fromStdString(SiteKeyHex.substr(0, 8)), Qt::CaseInsensitive));
    if (const char* shot = std::getenv("VORSK_SCREENSHOT")) form.grab().save(QString::fromLocal8Bit(shot));

    settings.SiteKey.reset();
    TMemberPcscConfigureForm withoutKey(readers, settings);
    EXPECT_EQ(withoutKey.findChild<QLabel*>("lblSiteKey")->text(), QStringLiteral("未设置"));
}

}  // namespace
