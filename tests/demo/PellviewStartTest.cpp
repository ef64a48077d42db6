// Pellview refuses to start without a usable libVorsk.so in its own folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "BinFolder.h"

namespace {
QString BinFile(const char* name) { return BinFolder() + QString::fromLatin1(name); }

// How one run ended. ExitCode is -1 for a crash or a timeout, so neither can pass for a regular
// status such as 1.
struct TRun {
    int ExitCode;
    QString Errors;
    QString Output;
};

// Runs a copy of Pellview in folder with no display; on the offscreen platform unless
// withoutPlatform.
TRun RunPellview(const QTemporaryDir& folder, const QStringList& arguments = {},
                 bool withoutPlatform = false) {
    // The copy in folder is started, not the built program, because Pellview looks for libVorsk.so
    // beside itself; the test decides what lies there.
    const QString program = folder.filePath(QStringLiteral("Pellview"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (withoutPlatform)
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The stand-in on the search path must not take the place of the one next to the program.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), BinFolder());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.start(program, arguments);
    // After a minute the program is killed, and the second wait collects it before QProcess is
    // destroyed. The returned text holds none of the messages the tests look for, so a hanging
    // program fails them even where any nonzero status would do.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("did not end"), QString()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError()),
            QString::fromUtf8(process.readAllStandardOutput())};
}
}  // namespace

TEST(PellviewStart, RefusesWithoutAUsableReaderLibrary) {
    struct TCase {
        const char* What;
        QString Library;  // copied as libVorsk.so; empty: none
        const char* Cause;
    };
    // The causes come from different stages: the file cannot be found, it cannot be loaded, or it
    // loads but lacks a function. For the second the loader's wording is left open and just the
    // file name is expected.
    const TCase cases[] = {
        {"no library", QString(), "No such file"},
        {"not a library", QStringLiteral("garbage"), "libVorsk.so"},
        {"text functions missing", QStringLiteral(PARTIAL_VORSK_PATH), "no function GetName"}};
    for (const TCase& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFile::copy(BinFile("Pellview"), folder.filePath(QStringLiteral("Pellview"))));
        const QString library = folder.filePath(QStringLiteral("libVorsk.so"));
        // "garbage" is a marker, not a path: the library is then written here as plain text. Other
        // texts that are not empty name a file to copy.
        if (c.Library == QStringLiteral("garbage")) {
            QFile file(library);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a library");
        } else if (!c.Library.isEmpty()) {
            ASSERT_TRUE(QFile::copy(c.Library, library));
        }

        const TRun run = RunPellview(folder);
        EXPECT_NE(run.ExitCode, 0) << c.What;
        EXPECT_TRUE(run.Errors.contains(QStringLiteral("Pellview cannot start"))) << c.What;
        // The full path must be in the message, so that the user learns which folder was searched.
        EXPECT_TRUE(run.Errors.contains(folder.filePath(QStringLiteral("libVorsk.so"))))
            << c.What << ": " << run.Errors.toStdString();
        EXPECT_TRUE(run.Errors.contains(QString::fromUtf8(c.Cause)))
            << c.What << ": " << run.Errors.toStdString();
    }
}

// Without any display Pellview says so in one line and ends with status 1 (not Qt's abort);
// --help answers without a display.
TEST(PellviewStart, WithoutADisplayItSaysSoAndHelpNeedsNone) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(BinFile("Pellview"), folder.filePath(QStringLiteral("Pellview"))));
    // A usable library is in place, so the missing display is the one thing left to stop the
    // start.
    ASSERT_TRUE(
        QFile::copy(BinFile("libVorsk.so"), folder.filePath(QStringLiteral("libVorsk.so"))));

    // With QT_QPA_PLATFORM removed as well, Qt has to pick a platform by itself and finds no
    // display. Status 1 tells an orderly end from an abort, which RunPellview() would give as -1.
    const TRun bare = RunPellview(folder, {}, true);
    EXPECT_EQ(bare.ExitCode, 1);
    EXPECT_TRUE(bare.Errors.contains(QStringLiteral("display"))) << bare.Errors.toStdString();
    // One newline means one line: further output from Qt would raise the count.
    EXPECT_EQ(bare.Errors.count(QLatin1Char('\n')), 1) << bare.Errors.toStdString();

    const TRun help = RunPellview(folder, {QStringLiteral("--help")}, true);
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Output.contains(QStringLiteral("Usage: Pellview")))
        << help.Output.toStdString();
    EXPECT_TRUE(help.Errors.isEmpty()) << help.Errors.toStdString();
}
