/* Member card drivers the host must refuse: built once with TEST_DRIVER_ABI 2 (a table of
 * another ABI version, with nothing after Release) and once with TEST_DRIVER_REFUSES (the
 * entry gives no table). */
#include <stddef.h>
#include <stdio.h>

#include "MemberDriver.h"

#ifndef TEST_DRIVER_REFUSES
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
    snprintf(error, errorSize, "no device attached");
    return NULL;
#else
    (void)error;
    (void)errorSize;
    return (const VorskMemberDriver*)&Table;
#endif
}
