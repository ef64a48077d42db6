#pragma once
// The reader library bound from one file by absolute path: dlopen with RTLD_NOW |
// RTLD_LOCAL, then UCommand1 and the nine text functions resolved by name. The library
// stays loaded while the binding lives.

#include <QString>
#include <array>
#include <cstdint>

#include "CardReaderLibraryUnit.h"

class TVorskBinding final : public TCardReaderLibrary {
public:
    // Loads the library file at path (absolute; no search path is used). Throws
    // std::runtime_error naming the file and the cause when it cannot be loaded or lacks
    // one of the ten functions.
    explicit TVorskBinding(const QString& path);
    ~TVorskBinding() override;
    TVorskBinding(const TVorskBinding&) = delete;
    TVorskBinding& operator=(const TVorskBinding&) = delete;

    int32_t UCommand1(uint8_t command, int32_t arg2, int32_t arg3, void* arg4) override;
    QByteArray GetText(TCardText text) override;

private:
    using TCommandFunction = int32_t (*)(uint8_t* command, int32_t* arg2, int32_t* arg3,
                                         void* arg4);
    using TTextFunction = void (*)(char* buffer71);

    void* handle_ = nullptr;
    TCommandFunction command_ = nullptr;
    std::array<TTextFunction, 9> texts_{};
};

// The library file Pellview binds: libVorsk.so in the folder of the running program.
QString VorskLibraryPath();
