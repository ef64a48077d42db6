// The password prompt and the change window on the offscreen platform.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "CodePageUnit.h"
#include "GlobalsUnit.h"
#include "MessageBoxUnit.h"
#include "PasswordUnit.h"
#include "WindowTestSupport.h"

namespace {

// The window must own a line edit of that object name, since the result of the lookup is used
// directly.
QString EditText(QWidget* window, const char* name) {
    return window->findChild<QLineEdit*>(name)->text();
}

// The stored form of the password in an Option.ini text.
std::string StoredPassword(const std::string& ini) {
    const std::string key = "Password=";
    auto begin = ini.find(key);
    if (begin == std::string::npos) return {};
    // Steps past the key to the first character of the value.
    begin += key.size();
    // For "Password=ab\r\n" the value begins at 9 and the line break is at 11, which gives the two
    // characters "ab". Without a line break the count is huge and substr takes the rest of the
    // text.
    return ini.substr(begin, ini.find("\r\n", begin) - begin);
}

// One stored password and one typed entry. The name becomes part of the test's name, so it must be
// unique and consist of letters, digits and underscores.
struct TPromptCase {
    const char* name;
    std::string stored;  // "hash:xyz" stands for the hash of xyz (UTF-8 here, GBK when stored)
    QString typed;
    bool accepted;
};

class CheckPasswordFormTest : public testing::TestWithParam<TPromptCase> {};

TEST_P(CheckPasswordFormTest, AcceptsExactlyTheStoredPassword) {
    const TPromptCase& c = GetParam();
    TSettingsFolder settings;
    // rfind with position 0 matches only at the start, so it is a prefix test. "hash:Desk#7" loses
    // its first five characters and "Desk#7" is hashed; any other text is stored as it stands,
    // like a legacy or an empty password.
    settings.Sys().Password =
        c.stored.rfind("hash:", 0) == 0 ? HashPassword(Cp(c.stored.substr(5))) : Cp(c.stored);
    TMessageBoxRecorder boxes;
    TCheckPasswordForm prompt(nullptr);
    prompt.show();
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("请输入管理员密码"));
    EXPECT_EQ(EditText(&prompt, "edtPswd"), QString());
    EXPECT_EQ(prompt.findChild<QLineEdit*>("edtPswd")->echoMode(), QLineEdit::Password);

    TypeAndClick(&prompt, "edtPswd", c.typed, "btnOK");
    if (c.accepted) {
        EXPECT_EQ(prompt.result(), QDialog::Accepted);
        EXPECT_TRUE(boxes.Shown().empty());
    } else {
        // A wrong password leaves the prompt open for another try, with the typed text still in
        // the field.
        EXPECT_TRUE(prompt.isVisible());
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].Caption, QStringLiteral("提示"));
        EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("密码错误 ！"));
        EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::Error);
        EXPECT_EQ(EditText(&prompt, "edtPswd"), c.typed);
    }
}

// Blanks around the entry are dropped, so "  Desk#7 \t" matches "Desk#7", while a blank inside or
// another letter case does not. Stored text that is no hash is compared as plain text, and an
// empty stored password accepts only an empty or blank entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPasswordFormTest,
    testing::Values(TPromptCase{"hash_exact", "hash:Desk#7", "Desk#7", true},
                    TPromptCase{"hash_trimmed", "hash:Desk#7", "  Desk#7 \t", true},
                    TPromptCase{"hash_other_case", "hash:Desk#7", "DESK#7", false},
                    TPromptCase{"hash_inner_blank", "hash:Desk#7", "Desk #7", false},
                    TPromptCase{"legacy_plain", "oldsecret", " oldsecret", true},
                    TPromptCase{"legacy_plain_wrong", "oldsecret", "oldsecre", false},
                    TPromptCase{"empty_default", "", "", true},
                    TPromptCase{"empty_default_blanks", "", "   ", true},
                    TPromptCase{"empty_default_text", "", "x", false},
                    TPromptCase{"chinese", "hash:前台密码", "前台密码", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangePasswordFormTest, DifferentEntriesKeepTheWindowAndChangeNothing) {
    TSettingsFolder settings;
    TMessageBoxRecorder boxes;
    TChangePasswordForm window(nullptr);
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("更改管理员密码"));
    // TypeAndClick fills one field only, so the first entry is set directly before it types the
    // second and clicks.
    window.findChild<QLineEdit*>("edtPswd")->setText(QStringLiteral("abc"));
    TypeAndClick(&window, "edtConfirmPswd", "abd", "btnOK");
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::Error);
    EXPECT_EQ(EditText(&window, "edtPswd"), QStringLiteral("abc"));
    EXPECT_EQ(EditText(&window, "edtConfirmPswd"), QStringLiteral("abd"));
    // The settings began without Option.ini, so its absence shows that the refused change wrote
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(settings.OptionIniPath()));
}

TEST(ChangePasswordFormTest, SuccessStoresTheHashOfTheTrimmedPassword) {
    // The comment line and the door lock entry have nothing to do with the password; they must
    // survive the rewriting of the file.
    const std::string ini = "; front desk 3\r\n[DoorlockOption]\r\nPortName=USB2\r\n";
    TSettingsFolder settings(&ini);
    TMessageBoxRecorder boxes;
    TChangePasswordForm window(nullptr);
    window.show();
    // Differs from the confirmation only in its outer blanks. Both entries are trimmed before they
    // are compared, so the change goes through.
    window.findChild<QLineEdit*>("edtPswd")->setText(QStringLiteral("  abc "));
    TypeAndClick(&window, "edtConfirmPswd", "abc", "btnOK");

    EXPECT_EQ(window.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, QStringLiteral("管理员密码更改成功！"));
    EXPECT_EQ(boxes.Shown()[0].Icon, TMessageIcon::Information);

    const std::string saved = settings.ReadOptionIni();
    const std::string stored = StoredPassword(saved);
    EXPECT_TRUE(IsPasswordHash(stored)) << saved;
    // The plain password must not appear anywhere in the file.
    EXPECT_EQ(saved.find("abc"), std::string::npos);
    EXPECT_TRUE(PasswordMatches(stored, "abc"));
    // The settings in memory and the file hold the same hash, so the new password is in force
    // without loading the file again.
    EXPECT_EQ(settings.Sys().Password, stored);
    EXPECT_NE(saved.find("PortName=USB2"), std::string::npos);
    EXPECT_NE(saved.find("; front desk 3"), std::string::npos);
    // None of these keys was in the original file; saving writes each of them with its default
    // value.
    for (const char* key :
         {"DoorlockPortNo=8886", "PolicePortNo=8885", "MemberPortNo=8883", "ScanPortNo=8881",
          "DelayMinutes=0", "DelayMinutes2=0", "UseNativeDoorlockDb=0", "SaveDoorlockRecord=0"})
        EXPECT_NE(saved.find(key), std::string::npos) << key;
}

TEST(ChangePasswordFormTest, EmptyEntriesSetTheEmptyPassword) {
    TSettingsFolder settings;
    // With this password in force the empty entry would be refused, so the prompt below can accept
    // it only because of the change.
    settings.Sys().Password = "oldsecret";
    TMessageBoxRecorder boxes;
    TChangePasswordForm change(nullptr);
    change.show();
    // The first field is left untouched and therefore empty, which matches the empty confirmation.
    TypeAndClick(&change, "edtConfirmPswd", "", "btnOK");
    EXPECT_EQ(change.result(), QDialog::Accepted);

    // Checks the outcome through the prompt itself rather than by comparing the stored text.
    TCheckPasswordForm prompt(nullptr);
    prompt.show();
    TypeAndClick(&prompt, "edtPswd", "", "btnOK");
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
}

TEST(ChangePasswordFormTest, UnwritableFileKeepsTheWindowOpenWithTheError) {
    TSettingsFolder settings;
    // Option.ini's folder is a plain file, so nothing can be written there.
    TSysOption blocked((settings.Path() / "file" / "Option.ini").string());
    // Makes "file" a plain file, so a path that uses it as a folder cannot be opened.
    std::ofstream(settings.Path() / "file") << "x";
    // Kept so that the global can be pointed back at the settings before they are destroyed;
    // blocked is a local object and must not stay installed.
    TSysOption* saved = &settings.Sys();
    SysOption = &blocked;

    TMessageBoxRecorder boxes;
    TChangePasswordForm window(nullptr);
    window.show();
    window.findChild<QLineEdit*>("edtPswd")->setText("new");
    TypeAndClick(&window, "edtConfirmPswd", "new", "btnOK");
    // The window stays open although both entries agree, because the save failed.
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text,
              QString::fromStdString("Unable to write to " + blocked.FileName));
    EXPECT_TRUE(PasswordMatches(blocked.Password, "new"));  // in force, though not stored
    SysOption = saved;
}

}  // namespace
