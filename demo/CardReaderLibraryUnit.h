#pragma once
// What Pellview needs of the reader maker's library: its one command entry and its nine
// text functions. TVorskBinding is the library itself; tests put a fake in its place.
// User interface thread only; the library keeps one reader state for the whole process.

#include <QByteArray>
#include <cstdint>

// Result of UCommand1 that means success.
inline constexpr int32_t VorskSuccess = 62171;

// Command bytes of UCommand1.
inline constexpr uint8_t VorskOpenPort = 0x41;
inline constexpr uint8_t VorskClose = 0x42;
inline constexpr uint8_t VorskVerifyCard = 0x43;
inline constexpr uint8_t VorskReadCard = 0x44;

// The nine text functions, in the order the Read button calls them.
enum class TCardText { Name, Sex, Folk, Birth, Addr, IDNum, Dep, Begin, End };

class TCardReaderLibrary {
public:
    virtual ~TCardReaderLibrary() = default;

    // UCommand1 with the command byte, the second and third arguments, and the fourth: a
    // 32-bit integer, or for VorskReadCard a NUL-terminated code-page path base. The
    // arguments are copied before the call; the library may change its copies.
    virtual int32_t UCommand1(uint8_t command, int32_t arg2, int32_t arg3, void* arg4) = 0;

    // One text function into a buffer of 71 bytes: the code-page text up to its first NUL.
    virtual QByteArray GetText(TCardText text) = 0;
};
