/* The door lock driver interface: what a card encoder's driver plug-in implements.
 *
 * A driver is a shared library (.so) that exports one function with C linkage,
 * VorskDoorlockDriverOpen, and gives back a table of operations. The server loads it from
 * the path given with --driver, by its absolute path, and calls it as below. Nothing but C
 * types crosses this boundary, so a driver may be written in any language that builds a
 * shared library with C linkage.
 *
 * Conventions of every call:
 * - Texts are GBK (code page 936), NUL-terminated. The driver only reads the host's texts
 *   and writes its own into the host's buffers, always NUL-terminated and cut to the size
 *   given (which counts the NUL).
 * - Date-times are day counts (double) since 1899-12-30 00:00 local time, the fraction
 *   being the time of day: 45352.5 is 2024-03-01 12:00:00.
 * - Card numbers are signed 64-bit integers; any value is a valid card number.
 * - Every operation returns a VorskDoorlockStatus:
 *     VORSK_DOORLOCK_OK      the operation succeeded;
 *     VORSK_DOORLOCK_FAILED  the operation did not succeed (no card, card not written...):
 *                            an ordinary outcome, answered to the PMS as a failure;
 *     VORSK_DOORLOCK_ERROR   the driver could not do its work at all; it has written a
 *                            message for a person into error (errorSize bytes). The host
 *                            ends the PMS exchange without a response, or shows the
 *                            message in the test window.
 *   Any other value is treated as VORSK_DOORLOCK_ERROR.
 * - The host serialises the calls on one driver table: a driver never sees two calls at
 *   once, but it does see calls from different threads (the user interface thread for
 *   Configure and the test window, the connection threads for the PMS requests). Calls may
 *   block as long as the encoder needs; the requests of the PMS wait meanwhile.
 *
 * Life of a driver:
 * 1. The host calls VorskDoorlockDriverOpen(VORSK_DOORLOCK_ABI_VERSION, programFolder,
 *    error, errorSize) once, on the user interface thread at start. A driver that cannot
 *    serve that version of this interface, or cannot start, returns NULL with a message in
 *    error. Otherwise it returns its table, which stays valid until Release.
 * 2. The host checks that the table's abiVersion equals its own and refuses the driver
 *    otherwise (it then still calls Release).
 * 3. The operations are called with the table's context as their first argument.
 * 4. At the end the host calls Release(context) once; afterwards neither the table nor the
 *    context is used, and the library is unloaded.
 *
 * Versions: any change to this file that changes a signature, the table's layout or the
 * meaning of a value raises VORSK_DOORLOCK_ABI_VERSION.
 */
#ifndef VORSK_DOORLOCK_DRIVER_H
#define VORSK_DOORLOCK_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORSK_DOORLOCK_ABI_VERSION 1u

/* The name of the one function a driver exports. */
#define VORSK_DOORLOCK_DRIVER_OPEN "VorskDoorlockDriverOpen"

enum VorskDoorlockStatus {
    VORSK_DOORLOCK_OK = 0,
    VORSK_DOORLOCK_FAILED = 1,
    VORSK_DOORLOCK_ERROR = 2
};

typedef struct VorskDoorlockDriver {
    /* VORSK_DOORLOCK_ABI_VERSION of the header the driver was built with. */
    uint32_t abiVersion;
    /* The driver's own state, handed back as the first argument of every call. */
    void* context;
    /* Ends the driver: releases the context and everything the driver holds. */
    void (*Release)(void* context);

    /* Lets the user set the device up, as a rule in a modal window. User interface thread
     * only; the host runs a Qt Widgets application then. */
    int32_t (*Configure)(void* context, char* error, size_t errorSize);
    /* The test window's buttons "打开串口", "Beep" and "关闭串口". */
    int32_t (*OpenPort)(void* context, char* error, size_t errorSize);
    int32_t (*Beep)(void* context, char* error, size_t errorSize);
    int32_t (*ClosePort)(void* context, char* error, size_t errorSize);

    /* Writes a guest key card for a room, valid from start to end. startDate and startTime
     * carry the same full date-time, as do endDate and endTime. isCopy is 1 for a copy of a
     * card already issued for the room, else 0. *cardNo is 0 on entry; the driver sets it to
     * the number of the card written. The host uses *cardNo also after
     * VORSK_DOORLOCK_FAILED (it goes into the response and the issue record). */
    int32_t (*IssueCard)(void* context, const char* registerId, const char* roomBuildingCode,
                         const char* roomFloorCode, const char* roomNo, const char* guestName,
                         double startDate, double startTime, double endDate, double endTime,
                         int32_t isCopy, int64_t* cardNo, char* error, size_t errorSize);
    /* Reads the number of the card on the encoder into *cardNo (0 on entry). */
    int32_t (*ReadCard)(void* context, int64_t* cardNo, char* error, size_t errorSize);
    /* Erases the card on the encoder. */
    int32_t (*EraseCard)(void* context, char* error, size_t errorSize);
} VorskDoorlockDriver;

/* The entry point. hostAbiVersion: VORSK_DOORLOCK_ABI_VERSION of the host. programFolder:
 * the folder of the running server, ending in "/", where a driver keeps its settings and
 * files (native path bytes). Returns the driver's table, or NULL with a message in error. */
typedef const VorskDoorlockDriver* (*VorskDoorlockDriverOpenFunction)(uint32_t hostAbiVersion,
                                                                      const char* programFolder,
                                                                      char* error,
                                                                      size_t errorSize);

const VorskDoorlockDriver* VorskDoorlockDriverOpen(uint32_t hostAbiVersion,
                                                   const char* programFolder, char* error,
                                                   size_t errorSize);

#ifdef __cplusplus
}
#endif

#endif /* VORSK_DOORLOCK_DRIVER_H */
