/* A reader library that records every UCommand1 call, for tests of how the police device
 * drives the reader. Every command succeeds unless RecordingVorskSetResult says otherwise;
 * the text functions give one fixed card in GBK. The test reaches the record by loading
 * this library a second time (the same handle, so the same state). */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

enum { MaxCalls = 32, MaxPath = 256 };

struct RecordedCall {
    uint8_t command;
    int32_t arg2;
    int32_t arg3;
    int32_t arg4;       /* the integer, or 0 for the read command */
    char path[MaxPath]; /* the read command's path base, else empty */
};

static struct RecordedCall calls[MaxCalls];
static int callCount;
static int32_t results[256];
static int resultsSet[256];

EXPORT int32_t UCommand1(uint8_t* command, int32_t* arg2, int32_t* arg3, void* arg4) {
    if (callCount < MaxCalls) {
        struct RecordedCall* call = &calls[callCount++];
        memset(call, 0, sizeof *call);
        call->command = *command;
        call->arg2 = *arg2;
        call->arg3 = *arg3;
        if (*command == 0x44)
            strncpy(call->path, (const char*)arg4, MaxPath - 1);
        else
            call->arg4 = *(const int32_t*)arg4;
    }
    return resultsSet[*command] ? results[*command] : 62171;
}

/* Forgets the calls and the results set so far. */
EXPORT void RecordingVorskReset(void) {
    callCount = 0;
    memset(resultsSet, 0, sizeof resultsSet);
}

/* The result every later call of this command gives. */
EXPORT void RecordingVorskSetResult(uint8_t command, int32_t result) {
    results[command] = result;
    resultsSet[command] = 1;
}

EXPORT int RecordingVorskCallCount(void) { return callCount; }

/* Call i (0-based) in its parts; path receives MaxPath bytes. */
EXPORT void RecordingVorskCall(int i, uint8_t* command, int32_t* arg2, int32_t* arg3, int32_t* arg4,
                               char* path) {
    *command = calls[i].command;
    *arg2 = calls[i].arg2;
    *arg3 = calls[i].arg3;
    *arg4 = calls[i].arg4;
    memcpy(path, calls[i].path, MaxPath);
}

static void Give(char* buffer71, const char* text) { strcpy(buffer71, text); }

EXPORT void GetName(char* buffer71) { Give(buffer71, "\xD5\xC5\xC8\xFD"); } /* 张三 */
EXPORT void GetSex(char* buffer71) { Give(buffer71, "\xC4\xD0"); }          /* 男 */
EXPORT void GetFolk(char* buffer71) { Give(buffer71, "\xBA\xBA\xD7\xE5"); } /* 汉族 */
EXPORT void GetBirth(char* buffer71) { Give(buffer71, "19900307"); }
EXPORT void GetAddr(char* buffer71) { Give(buffer71, "\xB1\xB1\xBE\xA9"); } /* 北京 */
EXPORT void GetIDNum(char* buffer71) { Give(buffer71, "11010119900307803X"); }
EXPORT void GetDep(char* buffer71) { Give(buffer71, ""); }
EXPORT void GetBegin(char* buffer71) { Give(buffer71, "20200101"); }
EXPORT void GetEnd(char* buffer71) { Give(buffer71, "20400101"); }
