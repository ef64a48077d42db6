#include "VorskBindingUnit.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "ExecutableFolderUnit.h"

namespace {
constexpr std::array<const char*, 9> TextFunctionNames = {"GetName",  "GetSex",   "GetFolk",
                                                          "GetBirth", "GetAddr",  "GetIDNum",
                                                          "GetDep",   "GetBegin", "GetEnd"};

constexpr size_t TextBufferSize = 71;

// The loader's last error without the file name it usually starts with.
std::string LastDlError(const QByteArray& file) {
    const char* error = dlerror();
    std::string text = error ? error : "unknown error";
    const std::string prefix = file.toStdString() + ": ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}
}  // namespace

TVorskBinding::TVorskBinding(const QString& path) {
    const QByteArray file = path.toLocal8Bit();
    const std::string where = "reader library " + file.toStdString();
    // For a name without a slash, dlopen would search the system's library folders.
    if (!path.startsWith(u'/')) throw std::runtime_error(where + ": not an absolute path");

    dlerror();
    handle_ = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(where + ": " + LastDlError(file));

    auto resolve = [&](const char* name) {
        // Clears any older error, so that the message read after a failure belongs to this lookup.
        dlerror();
        void* symbol = dlsym(handle_, name);
        if (!symbol) {
            // Read before dlclose, which can replace the loader's error. The library is unloaded
            // here because the destructor does not run when the constructor throws.
            const std::string cause = LastDlError(file);
            dlclose(handle_);
            handle_ = nullptr;
            throw std::runtime_error(where + ": no function " + name + " (" + cause + ")");
        }
        return symbol;
    };
    command_ = reinterpret_cast<TCommandFunction>(resolve("UCommand1"));
    for (size_t i = 0; i < texts_.size(); ++i)
        texts_[i] = reinterpret_cast<TTextFunction>(resolve(TextFunctionNames[i]));
}

TVorskBinding::~TVorskBinding() {
    if (handle_) dlclose(handle_);
}

int32_t TVorskBinding::UCommand1(uint8_t command, int32_t arg2, int32_t arg3, void* arg4) {
    // The parameters are this call's own copies, so the library can write through the first three
    // pointers without changing the caller's values.
    return command_(&command, &arg2, &arg3, arg4);
}

QByteArray TVorskBinding::GetText(TCardText text) {
    // Zeroed, so a function that writes nothing gives an empty text.
    char buffer[TextBufferSize] = {};
    texts_[static_cast<size_t>(text)](buffer);
    // A library that fills all 71 bytes without a NUL still gives a bounded text.
    return QByteArray(buffer, static_cast<qsizetype>(strnlen(buffer, TextBufferSize)));
}

QString VorskLibraryPath() { return ExecutableFolder() + QStringLiteral("libVorsk.so"); }
