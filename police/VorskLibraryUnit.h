#pragma once
// TVorskLibrary: the binding of the reader maker's library libVorsk.so, the one place that
// loads it and resolves its functions. The library keeps one reader state for the whole
// process; its callers must keep their command sequences from interleaving (TVorskPolice
// holds a lock around each read).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "SharedLibraryUnit.h"

class TVorskLibrary {
public:
    // The result of UCommand1 that means success.
    static constexpr int32_t SuccessResult = 62171;  // 0xF2DB
    // The two fixed integers that the library takes with every command: the first as the
    // third argument, the second as the fourth (except for the read, which gets a path).
    static constexpr int32_t FirstFixedInteger = 8811;
    static constexpr int32_t SecondFixedInteger = 9986;
    // Each text function writes a NUL-terminated code-page text into a buffer of this size.
    static constexpr std::size_t TextBufferSize = 71;

    enum : uint8_t {
        OpenCommand = 0x41,
        CloseCommand = 0x42,
        VerifyCommand = 0x43,
        ReadCommand = 0x44,
    };

    // Loads the library from this absolute path (never through a library search path) and
    // resolves UCommand1 and the nine text functions, and VorskDescribeReader where the
    // library has it. Throws std::runtime_error naming the file when it cannot be loaded, or
    // the function it lacks (VorskDescribeReader is optional).
    explicit TVorskLibrary(const std::string& path);
    TVorskLibrary(const TVorskLibrary&) = delete;
    TVorskLibrary& operator=(const TVorskLibrary&) = delete;

    // UCommand1 with the command byte, the second argument, the first fixed integer and
    // fourthArgument (a 32-bit integer, or for the read a NUL-terminated path text).
    int32_t UCommand1(uint8_t command, int32_t secondArgument, void* fourthArgument) const;

    // The text functions; buffer must hold TextBufferSize bytes.
    void GetName(char* buffer) const { getName_(buffer); }
    void GetSex(char* buffer) const { getSex_(buffer); }
    void GetFolk(char* buffer) const { getFolk_(buffer); }
    void GetBirth(char* buffer) const { getBirth_(buffer); }
    void GetAddr(char* buffer) const { getAddr_(buffer); }
    void GetIDNum(char* buffer) const { getIDNum_(buffer); }
    void GetDep(char* buffer) const { getDep_(buffer); }
    void GetBegin(char* buffer) const { getBegin_(buffer); }
    void GetEnd(char* buffer) const { getEnd_(buffer); }

    // The reader's description through the optional VorskDescribeReader (see Vorsk.h): the
    // UTF-8 line it writes, or nullopt when the library has no such function or it does not
    // answer SuccessResult. It looks for the reader as the open command does, so it is one
    // more command sequence that must not interleave with another.
    std::optional<std::string> DescribeReader() const;

private:
    using TCommandFunction = int32_t (*)(uint8_t*, int32_t*, int32_t*, void*);
    using TTextFunction = void (*)(char*);
    using TDescribeFunction = int32_t (*)(char*, int32_t);

    TSharedLibrary library_;
    TCommandFunction command_ = nullptr;
    TTextFunction getName_ = nullptr;
    TTextFunction getSex_ = nullptr;
    TTextFunction getFolk_ = nullptr;
    TTextFunction getBirth_ = nullptr;
    TTextFunction getAddr_ = nullptr;
    TTextFunction getIDNum_ = nullptr;
    TTextFunction getDep_ = nullptr;
    TTextFunction getBegin_ = nullptr;
    TTextFunction getEnd_ = nullptr;
    TDescribeFunction describeReader_ = nullptr;  // null when the library has none
};
