// The PC/SC member card driver's windows on Qt's offscreen platform, through a pcscd of the
// test's own with the virtual card: its Configure window (the readers, the wait, the site
// key's state, never its value, and the card read by its button), and the host's member
// card test window writing and reading a card through the real libMemberPcsc.so.
// One test: pcsc-lite takes its socket name once per process.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "MemberDriverUnit.h"
#include "MemberPcscConfigureUnit.h"
#include "MemberTestFormUnit.h"
#include "ServerProcess.h"
#include "TempFolder.h"
#include "VirtualCardRig.h"

namespace {

const std::string SiteKeyHex = "6f1c2a9e4b7d03e8a5c6f90b12d34e5f708192a3b4c5d6e7f8091a2b3c4d5e6f";

TEST(MemberPcscWindowsTest, ConfigureWindowAndTheTestWindowWithTheDriver) {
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
    EXPECT_EQ(form.findChild<QLabel*>("lblCard")->text(),
              QStringLiteral("NTAG215, UID 04D2E1AA4B5C81"));

    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QString::fromStdString(SiteKeyHex.substr(0, 8)),
                                            Qt::CaseInsensitive));
    if (const char* shot = std::getenv("VORSK_SCREENSHOT"))
        form.grab().save(QString::fromLocal8Bit(shot));

    settings.SiteKey.reset();
    TMemberPcscConfigureForm withoutKey(readers, settings);
    EXPECT_EQ(withoutKey.findChild<QLabel*>("lblSiteKey")->text(), QStringLiteral("未设置"));

    // The test window's "写卡" writes the typed number (with empty values) as a hotel card,
    // "读卡" reads it back (read option 0: no password); as an alliance card it reads nothing.
    TTempFolder folder("vorsk-pcsc-window");
    WriteBytes(folder.File("MemberPcsc.ini"),
               "[Reader]\nWaitSeconds=5\n[Card]\nSiteKey=" + SiteKeyHex + "\n");
    std::filesystem::permissions(
        folder.File("MemberPcsc.ini"),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TMemberDriver driver(vorsk::test::BinFile("libMemberPcsc.so"), folder.Folder());
    TMemberTestForm window(driver);
    window.show();
    auto* cardNo = window.findChild<QLineEdit*>("CardNoEdit");
    auto* password = window.findChild<QLineEdit*>("PasswordEdit");
    auto* channels = window.findChild<QComboBox*>("ChannelCmb");
    auto click = [&](const char* name) {
        QTest::mouseClick(window.findChild<QPushButton*>(name), Qt::LeftButton);
    };
    QTest::keyClicks(cardNo, QStringLiteral("M7788"));
    click("WriteCardBtn");
    cardNo->clear();
    click("ReadCardBtn");
    EXPECT_EQ(cardNo->text(), QStringLiteral("M7788"));
    EXPECT_EQ(password->text(), QString());
    channels->setCurrentIndex(1);
    click("ReadCardBtn");
    EXPECT_EQ(cardNo->text(), QString());
    click("OpenPortBtn");
    click("beepBtn");
    click("ClosePortBtn");
    const std::string log = ReadBytes(folder.File("MemberPcsc.log"));
    EXPECT_NE(log.find("WriteCard channel -1: written, NTAG215 UID 04D2E1AA4B5C81"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Beep: PC/SC has no standard beep"), std::string::npos) << log;
    EXPECT_EQ(log.find(SiteKeyHex.substr(0, 12)), std::string::npos) << log;
}

}  // namespace
