// Pellview: binds the reader library next to the program, then shows TForm1 until it
// closes. Without a display or without the library it does not start.

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "DemoMessageBoxUnit.h"
#include "Udemo.h"
#include "VersionUnit.h"
#include "VorskBindingUnit.h"

namespace {
const char* const UsageText =
    "Usage: Pellview [--help | --version]\n"
    "Shows the card on the ID card reader, read through libVorsk.so in the folder of\n"
    "Pellview. Needs a display (DISPLAY or WAYLAND_DISPLAY).\n";

// Qt can open windows: a display, or a platform chosen by QT_QPA_PLATFORM (e.g. offscreen).
bool CanOpenWindows() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

// A person can see a message box.
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform &&
        (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Qt's standard buttons in Chinese; the application owns the translator.
void InstallQtTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

int RefuseStart(int argc, char** argv, const std::string& cause) {
    const std::string text = "Pellview cannot start: " + cause +
                             "\nPut libVorsk.so in the folder of Pellview and start it again.";
    std::fprintf(stderr, "%s\n", text.c_str());
    if (HasDisplay()) {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Pellview"));
        InstallQtTranslations(app);
        ShowDemoMessage(nullptr, QString::fromUtf8(text));
    }
    return EXIT_FAILURE;
}
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(UsageText, stdout);
            return EXIT_SUCCESS;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Pellview %s\n", ProgramVersion);
            return EXIT_SUCCESS;
        }
    }
    if (!CanOpenWindows()) {
        std::fputs("Pellview: no display; it shows a window and needs one.\n", stderr);
        return EXIT_FAILURE;
    }

    std::unique_ptr<TVorskBinding> library;
    try {
        library = std::make_unique<TVorskBinding>(VorskLibraryPath());
    } catch (const std::exception& error) {
        return RefuseStart(argc, argv, error.what());
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellview"));
    InstallQtTranslations(app);
    TForm1 form(*library);
    form.show();
    return app.exec();
}
