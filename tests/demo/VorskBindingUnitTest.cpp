#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "BinFolder.h"
#include "ExecutableFolderUnit.h"
#include "VorskBindingUnit.h"

namespace {
QString StandInLibrary() { return BinFolder() + QStringLiteral("libVorsk.so"); }

// Turns the constructor's outcome into text. A successful load yields "(loaded)", which contains
// none of the expected fragments, so a wrongly accepted path fails the check too.
std::string RefusalOf(const QString& path) {
    try {
        TVorskBinding binding(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(loaded)";
}
}  // namespace

TEST(VorskBinding, StandInAnswersItsCommandsAndTexts) {
    QTemporaryDir folder;
    // The named file is never created, which gives the no-reader state checked below.
    qputenv("VORSK_SIM_INI", QFile::encodeName(folder.filePath(QStringLiteral("none.ini"))));
    TVorskBinding binding(StandInLibrary());
    int32_t second = 9986;
    // Without a VorskSim.ini no reader is attached.
    EXPECT_EQ(binding.UCommand1(0x41, 0, 8811, &second), -6);
    EXPECT_EQ(binding.UCommand1(0x42, 0, 8811, &second), 62171);
    EXPECT_EQ(binding.GetText(TCardText::Name), QByteArray());
    qunsetenv("VORSK_SIM_INI");
}

TEST(VorskBinding, RefusesWhatCannotBeTheLibrary) {
    QTemporaryDir folder;
    const QString garbage = folder.filePath(QStringLiteral("libVorsk.so"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
    // Closing flushes the bytes, so the loader meets a non-empty file.
    file.close();

    const std::pair<QString, const char*> cases[] = {
        {folder.filePath(QStringLiteral("missing.so")), "missing.so"},
        {garbage, "libVorsk.so"},
        {QStringLiteral("libVorsk.so"), "not an absolute path"},
        {QStringLiteral(PARTIAL_VORSK_PATH), "no function GetName"}};
    // The streamed message is evaluated only on failure, and then attempts the load again.
    for (const auto& [path, expected] : cases)
        EXPECT_NE(RefusalOf(path).find(expected), std::string::npos)
            << path.toStdString() << ": " << RefusalOf(path);
}

TEST(VorskBinding, LibraryAndCardFilesLiveInTheProgramFolder) {
    const QString folder = ExecutableFolder();
    EXPECT_TRUE(folder.startsWith(u'/'));
    // File names are appended directly, so the folder must end in a slash.
    EXPECT_TRUE(folder.endsWith(u'/'));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("demo_test")));
    EXPECT_EQ(VorskLibraryPath(), folder + QStringLiteral("libVorsk.so"));
    EXPECT_EQ(DefaultCardPathBase(), folder + QStringLiteral("tt"));
}
