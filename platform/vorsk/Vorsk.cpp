// The exported functions of libVorsk.so: argument checks and the boundary between C
// callers and C++ exceptions, in front of the process's one reader.

#include "Vorsk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ReaderUnit.h"

namespace {

// constinit breaks the build if the reader ever needs run-time initialisation, which could leave
// it unready for a call made during another object's construction.
constinit TReader Reader;

// Runs when the library is unloaded or the process ends.
__attribute__((destructor)) void ReleaseReaderSettings() { Reader.ReleaseSettings(); }

// The buffer must have room for the longest text and its NUL, as no size is passed on. An
// exception, such as one from locking the mutex, becomes an empty text.
void CopyText(TCardText which, char* buffer71) {
    if (buffer71 == nullptr) return;
    try {
        Reader.CopyText(which, buffer71);
    } catch (...) {
        buffer71[0] = '\0';
    }
}

}  // namespace

extern "C" {

int32_t UCommand1(uint8_t* command, int32_t* arg2, int32_t* arg3, void* arg4) {
    if (command == nullptr || arg2 == nullptr || arg3 == nullptr || arg4 == nullptr)
        return VORSK_BAD_ARGUMENT;
    // An exception such as std::bad_alloc must not reach a C caller, so it is reported as a device
    // error.
    try {
        return Reader.Command(*command, arg4);
    } catch (...) {
        return VORSK_DEVICE_ERROR;
    }
}

void GetName(char* buffer71) { CopyText(TCardText::Name, buffer71); }
void GetSex(char* buffer71) { CopyText(TCardText::Sex, buffer71); }
void GetFolk(char* buffer71) { CopyText(TCardText::Folk, buffer71); }
void GetBirth(char* buffer71) { CopyText(TCardText::Birth, buffer71); }
void GetAddr(char* buffer71) { CopyText(TCardText::Addr, buffer71); }
void GetIDNum(char* buffer71) { CopyText(TCardText::IDNum, buffer71); }
void GetDep(char* buffer71) { CopyText(TCardText::Dep, buffer71); }
void GetBegin(char* buffer71) { CopyText(TCardText::Begin, buffer71); }
void GetEnd(char* buffer71) { CopyText(TCardText::End, buffer71); }

int32_t VorskDescribeReader(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return VORSK_BAD_ARGUMENT;
    try {
        std::string text = Reader.Describe();
        // One byte is kept for the NUL: size 10 copies at most 9 bytes, and size 1 gives just the
        // terminator.
        std::size_t length = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
        return VORSK_SUCCESS;
    } catch (...) {
        // The check above guarantees at least one byte here.
        buffer[0] = '\0';
        return VORSK_DEVICE_ERROR;
    }
}

}  // extern "C"
