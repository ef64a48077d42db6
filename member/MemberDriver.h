/* The member card driver interface: what a member card reader and writer's driver plug-in
 * implements. Version 2.
 *
 * A driver is a shared library (.so) that exports one function with C linkage,
 * VorskMemberDriverOpen, and gives back a table of operations. The server loads it from
 * the path given with --driver, by its absolute path, and calls it as below. Nothing but C
 * types crosses this boundary, so a driver may be written in any language that builds a
 * shared library with C linkage.
 *
 * Conventions of every call:
 * - Texts are GBK (code page 936), NUL-terminated. The host's texts are valid during the
 *   call only; the driver only reads them.
 * - Outputs go into the host's buffers with their sizes in bytes (the size counts the NUL).
 *   Each output buffer holds the empty text when the call begins. The host's card buffers
 *   hold VORSK_MEMBER_TEXT_SIZE bytes, room for any value a PMS request can carry. A text
 *   that does not fit its buffer is an error (VORSK_MEMBER_ERROR); it is never cut. Only the
 *   error message is cut to fit, at a character boundary.
 * - A card that cannot hold a value it is asked to write (too long, characters it cannot
 *   store) is a failed write (VORSK_MEMBER_FAILED), never an error: the card stays as it
 *   was and the PMS is answered with a failure.
 * - Every operation returns a VorskMemberStatus:
 *     VORSK_MEMBER_OK      the operation succeeded;
 *     VORSK_MEMBER_FAILED  the card could not be written or read: an ordinary outcome,
 *                          answered to the PMS as a failure;
 *     VORSK_MEMBER_ERROR   the driver could not do its work at all; it has written a
 *                          message for a person into error (errorSize bytes). The host
 *                          ends the PMS exchange without a response, or shows the message
 *                          in the test window.
 *   Any other value is an error too.
 * - The host serialises the calls on one driver table: a driver never sees two calls at
 *   once, but it does see calls from different threads (the user interface thread for
 *   Configure and the test window, the connection threads for the PMS requests). Calls may
 *   block as long as the device needs; the requests of the PMS wait meanwhile.
 * - A card's secrets (its password; Value2 to Value4 of a write, which may carry one) never
 *   go into a driver's files, logs or error messages.
 *
 * Life of a driver:
 * 1. The host calls VorskMemberDriverOpen(VORSK_MEMBER_ABI_VERSION, programFolder, error,
 *    errorSize) once, on the user interface thread at start. A driver that cannot serve
 *    that version of this interface, or cannot start, returns NULL with a message in
 *    error. Otherwise it returns its table, which stays valid until Release.
 * 2. The host checks that the table's abiVersion equals its own and that every operation
 *    is there, and refuses the driver otherwise (it then still calls Release).
 * 3. The operations are called with the table's context as their first argument.
 * 4. At the end the host calls Release(context) once; afterwards neither the table nor the
 *    context is used, and the library is unloaded.
 *
 * Versions: any change to this file that changes a signature, the table's layout or the
 * meaning of a value raises VORSK_MEMBER_ABI_VERSION. The host serves its own version only.
 *   1  card buffers of 256 bytes.
 *   2  card buffers of VORSK_MEMBER_TEXT_SIZE (16384) bytes; a value the card cannot hold is
 *      a failed write.
 */
#ifndef VORSK_MEMBER_DRIVER_H
#define VORSK_MEMBER_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORSK_MEMBER_ABI_VERSION 2u

/* The name of the one function a driver exports. */
#define VORSK_MEMBER_DRIVER_OPEN "VorskMemberDriverOpen"

enum VorskMemberStatus { VORSK_MEMBER_OK = 0, VORSK_MEMBER_FAILED = 1, VORSK_MEMBER_ERROR = 2 };

/* The sizes of the buffers the host passes, NUL included: a card text holds up to 16383
 * bytes, the most a value of a request (at most 16384 bytes on the wire) can carry. */
#define VORSK_MEMBER_TEXT_SIZE 16384
#define VORSK_MEMBER_ERROR_SIZE 512

/* The card channel: which kind of member card an operation is for. Any other number comes
 * from the PMS as it is; its meaning is the driver's. */
#define VORSK_MEMBER_HOTEL_CARD (-1)
#define VORSK_MEMBER_ALLIANCE_CARD 11

/* One output text: a buffer of the host and its size in bytes. */
typedef struct VorskMemberText {
    char* text;
    size_t size;
} VorskMemberText;

/* The outputs of a card read, each as the driver reads it from the card. */
typedef struct VorskMemberCard {
    VorskMemberText cardNo;
    VorskMemberText password;
    VorskMemberText expireDate;
    VorskMemberText guestName;
    VorskMemberText score;
} VorskMemberCard;

typedef struct VorskMemberDriver {
    /* VORSK_MEMBER_ABI_VERSION of the header the driver was built with. */
    uint32_t abiVersion;
    /* The driver's own state, handed back as the first argument of every call. */
    void* context;
    /* Ends the driver: releases the context and everything the driver holds. */
    void (*Release)(void* context);

    /* The operations in the order of the host's member card device. */

    /* Lets the user set the device up, as a rule in a modal window. User interface thread
     * only; the host runs a Qt Widgets application then. */
    int32_t (*Configure)(void* context, char* error, size_t errorSize);
    /* The test window's buttons "打开串口" and "关闭串口". */
    int32_t (*OpenPort)(void* context, char* error, size_t errorSize);
    int32_t (*ClosePort)(void* context, char* error, size_t errorSize);
    /* Keeps its place; the host never calls it. May be NULL. */
    int32_t (*Reserved)(void* context, char* error, size_t errorSize);
    /* The test window's button "Beep". */
    int32_t (*Beep)(void* context, char* error, size_t errorSize);

    /* Writes cardNo onto a member card of the channel. value2 to value4 come from the PMS
     * untouched (the test window passes empty texts); one of them may be the card's
     * password. A value the card cannot hold: VORSK_MEMBER_FAILED. */
    int32_t (*WriteCard)(void* context, const char* cardNo, const char* value2, const char* value3,
                         const char* value4, int32_t channel, char* error, size_t errorSize);
    /* Reads a member card of the channel into card's buffers. readOption is 1 or 0, as the
     * PMS asks (the test window passes 0). The host answers the PMS with the outputs only
     * after VORSK_MEMBER_OK; its test window shows the card number and password whatever
     * the status. */
    int32_t (*ReadCard)(void* context, int32_t readOption, const VorskMemberCard* card,
                        int32_t channel, char* error, size_t errorSize);
} VorskMemberDriver;

/* The entry point. hostAbiVersion: VORSK_MEMBER_ABI_VERSION of the host. programFolder: the
 * folder of the running server, ending in "/", where a driver keeps its settings and files
 * (native path bytes). Returns the driver's table, or NULL with a message in error. */
typedef const VorskMemberDriver* (*VorskMemberDriverOpenFunction)(uint32_t hostAbiVersion,
                                                                  const char* programFolder,
                                                                  char* error, size_t errorSize);

const VorskMemberDriver* VorskMemberDriverOpen(uint32_t hostAbiVersion, const char* programFolder,
                                               char* error, size_t errorSize);

/* Optional: what `--check` reports of the driver instead of opening it in a scratch folder.
 * The driver looks at its settings in programFolder and at its device without starting
 * and without changing anything, and writes lines of UTF-8 text into report (reportSize
 * bytes, NUL-terminated, cut at a line's end when too long), each beginning with "ok ",
 * "note " or "problem ". No secrets in them. A driver without this function is opened and
 * released in a scratch folder as at a start. */
#define VORSK_MEMBER_DRIVER_DESCRIBE "VorskMemberDriverDescribe"
typedef void (*VorskMemberDriverDescribeFunction)(const char* programFolder, char* report,
                                                  size_t reportSize);

#ifdef __cplusplus
}
#endif

#endif /* VORSK_MEMBER_DRIVER_H */
