/* Door lock drivers for the adapter's tests, one source built in several variants:
 *   (none)           a working driver whose operations do what TestDriverSet asks;
 *   NO_ENTRY         a library without the entry point;
 *   WRONG_ABI        a driver whose table carries another interface version;
 *   REFUSES          a driver that refuses to open, with a GBK message.
 * The working driver counts the calls inside it at once, so a test sees whether the host
 * ever let two in together. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "DoorlockDriver.h"

#ifndef NO_ENTRY

static int32_t nextStatus = VORSK_DOORLOCK_OK;
static int64_t nextCardNo = 0;
static volatile int inside = 0;
static volatile int mostInside = 0;
static char lastArguments[512];
static int released = 0;

/* Set by the tests through dlsym. */
__attribute__((visibility("default"))) void TestDriverSet(int32_t status, int64_t cardNo) {
    nextStatus = status;
    nextCardNo = cardNo;
}
__attribute__((visibility("default"))) int TestDriverMostInside(void) { return mostInside; }
__attribute__((visibility("default"))) const char* TestDriverLastArguments(void) {
    return lastArguments;
}
__attribute__((visibility("default"))) int TestDriverReleased(void) { return released; }

static int32_t Finish(char* error, size_t errorSize) {
    int now = __atomic_add_fetch(&inside, 1, __ATOMIC_SEQ_CST);
    if (now > mostInside) mostInside = now;
    /* Stay inside a moment, so that an unserialised host would let another call in. */
    struct timespec pause = {0, 200000};
    nanosleep(&pause, NULL);
    __atomic_sub_fetch(&inside, 1, __ATOMIC_SEQ_CST);
    if (nextStatus == VORSK_DOORLOCK_ERROR) {
        /* "读卡器故障" in GBK, longer texts are cut by the size given */
        const char text[] = "\xb6\xc1\xbf\xa8\xc6\xf7\xb9\xca\xd5\xcf";
        strncpy(error, text, errorSize);
        error[errorSize - 1] = '\0';
    }
    return nextStatus;
}

static int32_t Simple(void* context, char* error, size_t errorSize) {
    (void)context;
    return Finish(error, errorSize);
}

static int32_t IssueCard(void* context, const char* registerId, const char* building,
                         const char* floor, const char* room, const char* guest, double startDate,
                         double startTime, double endDate, double endTime, int32_t isCopy,
                         int64_t* cardNo, char* error, size_t errorSize) {
    (void)context;
    snprintf(lastArguments, sizeof lastArguments, "%s|%s|%s|%s|%s|%.6f|%.6f|%.6f|%.6f|%d|%lld",
             registerId, building, floor, room, guest, startDate, startTime, endDate, endTime,
             (int)isCopy, (long long)*cardNo);
    *cardNo = nextCardNo;
    return Finish(error, errorSize);
}

static int32_t ReadCard(void* context, int64_t* cardNo, char* error, size_t errorSize) {
    (void)context;
    *cardNo = nextCardNo;
    return Finish(error, errorSize);
}

static void Release(void* context) {
    (void)context;
    ++released;
}

__attribute__((unused)) static VorskDoorlockDriver table = {VORSK_DOORLOCK_ABI_VERSION,
                                                            NULL,
                                                            Release,
                                                            Simple,
                                                            Simple,
                                                            Simple,
                                                            Simple,
                                                            IssueCard,
                                                            ReadCard,
                                                            Simple};

__attribute__((visibility("default"))) const VorskDoorlockDriver* VorskDoorlockDriverOpen(
    uint32_t hostAbiVersion, const char* programFolder, char* error, size_t errorSize) {
    (void)hostAbiVersion;
    (void)programFolder;
#if defined(REFUSES)
    /* "没有发卡器" in GBK */
    strncpy(error, "\xc3\xbb\xd3\xd0\xb7\xa2\xbf\xa8\xc6\xf7", errorSize);
    return NULL;
#else
    (void)error;
    (void)errorSize;
#if defined(WRONG_ABI)
    table.abiVersion = VORSK_DOORLOCK_ABI_VERSION + 1;
#endif
    return &table;
#endif
}

#else
__attribute__((visibility("default"))) int NotADoorlockDriver(void) { return 0; }
#endif
