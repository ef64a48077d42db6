// Pellview: binds the reader library next to the program, then shows TForm1 until it
// closes. Without the library it does not start.

#include <QApplication>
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
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform &&
        (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

int RefuseStart(int argc, char** argv, const std::string& cause) {
    const std::string text = "Pellview cannot start: " + cause +
                             "\nPut libVorsk.so in the folder of Pellview and start it again.";
    std::fprintf(stderr, "%s\n", text.c_str());
    if (HasDisplay()) {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Pellview"));
        ShowDemoMessage(nullptr, QString::fromUtf8(text));
    }
    return EXIT_FAILURE;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Pellview %s\n", ProgramVersion);
        return EXIT_SUCCESS;
    }
    std::unique_ptr<TVorskBinding> library;
    try {
        library = std::make_unique<TVorskBinding>(VorskLibraryPath());
    } catch (const std::exception& error) {
        return RefuseStart(argc, argv, error.what());
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellview"));
    TForm1 form(*library);
    form.show();
    return app.exec();
}
