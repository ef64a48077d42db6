/* Member card drivers the host must refuse or guard against, one source in three variants:
 *   TEST_DRIVER_ABI n      a table of ABI version n, with nothing after Release;
 *   TEST_DRIVER_REFUSES    the entry gives no table, with a GBK message;
 *   TEST_DRIVER_ROGUE      a whole table whose operations break the header's rules, chosen by
 *                          the channel (reads and writes) or fixed (the others):
 *                            ReadCard channel 1: fills the card number's buffer to its last
 *                              byte, without a NUL; channel 5: the same with the points, the
 *                              last buffer; channel 2: a status the header does not know;
 *                            WriteCard channel 2: a status the header does not know;
 *                            Configure, OpenPort, ClosePort, Beep: status 3;
 *   TEST_DRIVER_ROGUE with TEST_DRIVER_NO_WRITE or TEST_DRIVER_NO_READ
 *                          that table without WriteCard or without ReadCard. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "MemberDriver.h"

#ifdef TEST_DRIVER_ROGUE
#if defined(TEST_DRIVER_NO_WRITE)
#define WRITE_CARD NULL
#define READ_CARD ReadCard
#elif defined(TEST_DRIVER_NO_READ)
#define WRITE_CARD WriteCard
#define READ_CARD NULL
#else
#define WRITE_CARD WriteCard
#define READ_CARD ReadCard
#endif

enum { UnknownStatus = 3 };

static void Release(void* context) { (void)context; }

static int32_t Simple(void* context, char* error, size_t errorSize) {
    (void)context;
    (void)error;
    (void)errorSize;
    return UnknownStatus;
}

__attribute__((unused)) static int32_t WriteCard(void* context, const char* cardNo,
                                                 const char* value2, const char* value3,
                                                 const char* value4, int32_t channel, char* error,
                                                 size_t errorSize) {
    (void)context;
    (void)cardNo;
    (void)value2;
    (void)value3;
    (void)value4;
    (void)error;
    (void)errorSize;
    return channel == 2 ? UnknownStatus : VORSK_MEMBER_OK;
}

__attribute__((unused)) static int32_t ReadCard(void* context, int32_t readOption,
                                                const VorskMemberCard* card, int32_t channel,
                                                char* error, size_t errorSize) {
    (void)context;
    (void)readOption;
    (void)error;
    (void)errorSize;
    if (channel == 1) memset(card->cardNo.text, 'x', card->cardNo.size);
    if (channel == 5) memset(card->score.text, '9', card->score.size);
    return channel == 2 ? UnknownStatus : VORSK_MEMBER_OK;
}

static const VorskMemberDriver Table = {VORSK_MEMBER_ABI_VERSION,
                                        NULL,
                                        Release,
                                        Simple,
                                        Simple,
                                        Simple,
                                        NULL,
                                        Simple,
                                        WRITE_CARD,
                                        READ_CARD};
#elif !defined(TEST_DRIVER_REFUSES)
static void Release(void* context) { (void)context; }

static const struct {
    uint32_t abiVersion;
    void* context;
    void (*Release)(void* context);
} Table = {TEST_DRIVER_ABI, NULL, Release};
#endif

const VorskMemberDriver* VorskMemberDriverOpen(uint32_t hostAbiVersion, const char* folder,
                                               char* error, size_t errorSize) {
    (void)hostAbiVersion;
    (void)folder;
#ifdef TEST_DRIVER_REFUSES
    /* "没有读写器" in GBK */
    snprintf(error, errorSize, "\xc3\xbb\xd3\xd0\xb6\xc1\xd0\xb4\xc6\xf7");
    return NULL;
#else
    (void)error;
    (void)errorSize;
    return (const VorskMemberDriver*)&Table;
#endif
}
