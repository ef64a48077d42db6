#pragma once
/*
 * libVorsk.so: the ID card reader library, with a simulated reader and a back end for the
 * standard reader module on a serial port.
 *
 * The programs load it by its absolute path in their own folder and resolve UCommand1 and
 * the nine text functions by name. A vendor library with the same functions can take its
 * place. (The vendor's Windows library uses stdcall; on x86-64 Linux there is one calling
 * convention, so the functions are plain C functions.)
 *
 * Reader state. The library keeps one reader for the whole process: whether the port is
 * open, and the texts of the last card read. Every function locks it, so calls from several
 * threads never corrupt it; a caller that needs open-verify-read-close to run as one
 * sequence must still hold its own lock around the sequence. A read holds the reader for
 * the whole read delay.
 *
 * Which reader. At every command the library looks for the simulated reader's file
 * VorskSim.ini (below). While it exists, the command goes to the simulated reader; without it,
 * to a reader module on a serial port (the reader module, further below).
 *
 * The simulated reader. At every command (not the text functions) the library takes the
 * settings of the UTF-8 file VorskSim.ini in the folder of the running program (the folder
 * of /proc/self/exe) as the file stands then: it keeps the last reading while the file
 * stays the same file with the same size and times of change, and reads it afresh
 * otherwise and whenever it changed less than a second before it was last read. When the
 * environment variable VORSK_SIM_INI is set and not empty, it names the file instead (a full path);
 * tests use it to run side by side.
 *
 *   [Reader]
 *   OpenResult=62171     ; result of 0x41; anything else: no reader (-6 is usual)
 *   VerifyResult=62171   ; result of 0x43; anything else: no card
 *   ReadResult=62171     ; result of 0x44; -1..-6: the library's read errors
 *   ReadDelayMs=0        ; how long 0x44 takes, 0..60000 ms
 *   [Card]
 *   Name=, Sex= (1 male, 2 female, 9 not stated, 0 unknown), Nation= (01..56),
 *   Birth=, Address=, IdNumber=, Issuer=, ValidFrom=, ValidTo=,
 *   Photo=               ; optional file handed out as the photo
 *
 * How the file is read:
 *   - No file, or one that is not a regular file, cannot be read or is larger than 1 MiB:
 *     no reader is attached; 0x41, 0x43 and 0x44 give -6 (VORSK_DEVICE_ERROR).
 *   - Section and key names ignore ASCII case; the first of repeated keys counts; lines
 *     that are neither "[section]" nor "key=value" are skipped; everything from the first
 *     ";" of a value on is a comment; values are trimmed of blanks and tabs; a UTF-8 byte
 *     order mark at the start is skipped.
 *   - A [Reader] result key that is missing: 62171. One whose value is not a decimal whole
 *     number in the signed 32-bit range (an empty value included): that command gives -6.
 *     Any other number is returned as it is.
 *   - ReadDelayMs missing or not a decimal whole number: 0; otherwise clamped to 0..60000.
 *   - [Card] texts missing, not valid UTF-8 or containing control characters: empty field.
 *     Longer texts are cut to the length of their field in the card's text record (name
 *     15 characters, birth date 8, address 35, identity number 18, issuing office 15,
 *     start and end of validity 8 each), as a card's chip holds no more.
 *   - Sex other than one of 0, 1, 2, 9: empty field. Nation other than a decimal number of
 *     one or two digits from 1 to 99: empty field; a valid code is held as two digits.
 *   - Photo: a path relative to the folder of VorskSim.ini, or absolute. When it is empty
 *     or names no readable regular file of at most 16 MiB, a generated 102 x 126 24-bit
 *     portrait is handed out instead.
 *
 * Commands (UCommand1). All four pointers must be non-null, otherwise the result is
 * VORSK_BAD_ARGUMENT and nothing happens. The second, third and fourth arguments of 0x41,
 * 0x42 and 0x43 and the second and third of 0x44 are not looked at beyond that.
 *   0x41 open:   OpenResult; the port counts as open when it is 62171.
 *   0x43 verify: VerifyResult, or -6 when the port is not open or no reader is attached.
 *   0x44 read:   the fourth argument is the path base, NUL-terminated path bytes of at most
 *                4095 bytes (longer: VORSK_BAD_ARGUMENT). -6 when the port is not open or no
 *                reader is attached. Otherwise waits ReadDelayMs, then gives ReadResult. On
 *                62171 it writes the path base + ".txt" (the 256-byte UTF-16LE text record)
 *                and the path base + ".bmp" (the photo), and keeps the card's texts for the
 *                text functions. Each file is replaced whole: a new file, readable and
 *                writable by its owner only, is written beside it and renamed over it, so
 *                that a program reading the files never sees a short or mixed one; a file
 *                that already holds the same bytes, owner-only, is left as it is. When a file
 * cannot be written the result is -3 (VORSK_PHOTO_OPEN_ERROR) and the texts stay as they were. 0x42
 * close:  always 62171; the port is closed. Needs no VorskSim.ini. other bytes:
 * VORSK_UNKNOWN_COMMAND.
 *
 * The reader module. A reader built around the standard security module speaks a framed
 * protocol over a serial line (ReaderProtocolUnit.h holds all of it). Its settings come from
 * VorskReader.ini beside VorskSim.ini (ReaderSettingsUnit.h): Port=, Baud=, PhotoDecoder=.
 *   0x41 open:   finds the reader: the port named by Port= (that one only); else the port
 *                that answered last in this process, then /dev/ttyUSB*, /dev/ttyACM*,
 *                /dev/ttyS* in turn. A port is the reader when it answers the module status
 *                with success within 1 s (a port looked through: 0.3 s); bytes that are not a
 *                whole reply with a good checksum are no answer. -6 when no port answers.
 *                The port stays open, locked (flock) against our other programs, until 0x42.
 *   0x43 verify: find card, then select card. -6 when the port is not open or the module does
 *                not answer in time; a module's failure gives its status bytes SW1 SW2 SW3 as
 *                one number, negated: no card -128 (0x80), selection failed -129 (0x81).
 *   0x44 read:   read text and photo (within 2 s); read failed -65 (0x41). On 62171 it
 *                writes the path base + ".txt" (the 256-byte text record as received), + ".wlt"
 *                (the 1024-byte photo as received) and + ".bmp" (the photo decoded by the
 *                decoder of VorskPhotoDecoder.h, or else a 102 x 126 placeholder picture), each
 *                replaced whole as above; -3 when a file cannot be written.
 *   A port that fails or hangs up (a reader pulled out) fails the command with -6 and is
 *   closed; the next open looks for the reader again. The text functions give the fields of
 *   the text record without their padding, as for the simulated reader; GetFolk also names
 *   the codes 97 "其他族" and 98 "外国血统族".
 *
 * VorskDescribeReader (optional for callers; `VorskPolice --check` uses it when present):
 * looks for the reader as 0x41 does, closes it again and writes a UTF-8 line into buffer
 * (size bytes, NUL-terminated, cut to fit): "simulated reader (<file>)", "reader module on
 * <port>", "no reader module answered: <port> (<why>), ..." or "no serial port to ask
 * (<patterns>)". Result 62171, or VORSK_BAD_ARGUMENT for a null buffer or a size below 1.
 *
 * Text record (path base + ".txt", exactly 256 bytes): UTF-16LE code units, each field
 * padded with blanks (U+0020) to its length: name 15, sex code 1, nation code 2, birth
 * date 8, address 35, identity number 18, issuing office 15, start of validity 8, end of
 * validity 8, then 18 units of blanks.
 *
 * Text functions. Each writes the field of the last card read as NUL-terminated GBK text
 * into the caller's buffer of 71 bytes: never more than 70 bytes and the NUL, cut on a
 * character boundary. Before the first successful read, and for empty fields, the text is
 * empty. The texts stay after a close and after a failed read. A null buffer is ignored.
 *   GetName name; GetSex "男" (1), "女" (2), "未说明" (9), "未知" (0); GetFolk the nation's
 *   name ending in "族" for codes 01..56 (01 "汉族", 56 "基诺族"), empty for other codes;
 *   GetBirth, GetAddr, GetIDNum, GetDep (issuing office), GetBegin, GetEnd as on the card.
 */

#include <stdint.h>

#if defined(__GNUC__)
#define VORSK_API __attribute__((visibility("default")))
#else
#define VORSK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VORSK_COMMAND_OPEN = 0x41,
    VORSK_COMMAND_CLOSE = 0x42,
    VORSK_COMMAND_VERIFY = 0x43,
    VORSK_COMMAND_READ = 0x44
};

enum {
    VORSK_SUCCESS = 62171,
    VORSK_PHOTO_DECODE_ERROR = -1,
    VORSK_PHOTO_SUFFIX_ERROR = -2,
    VORSK_PHOTO_OPEN_ERROR = -3,
    VORSK_PHOTO_FORMAT_ERROR = -4,
    VORSK_DEVICE_ERROR = -6,
    VORSK_BAD_ARGUMENT = -7,
    VORSK_UNKNOWN_COMMAND = -8
};

enum { VORSK_TEXT_BUFFER_SIZE = 71, VORSK_TEXT_RECORD_SIZE = 256 };

VORSK_API int32_t UCommand1(uint8_t* command, int32_t* arg2, int32_t* arg3, void* arg4);

VORSK_API void GetName(char* buffer71);
VORSK_API void GetSex(char* buffer71);
VORSK_API void GetFolk(char* buffer71);
VORSK_API void GetBirth(char* buffer71);
VORSK_API void GetAddr(char* buffer71);
VORSK_API void GetIDNum(char* buffer71);
VORSK_API void GetDep(char* buffer71);
VORSK_API void GetBegin(char* buffer71);
VORSK_API void GetEnd(char* buffer71);

VORSK_API int32_t VorskDescribeReader(char* buffer, int32_t size);

/* The functions' types, for callers that resolve them with dlsym. */
typedef int32_t (*VorskUCommand1Fn)(uint8_t* command, int32_t* arg2, int32_t* arg3, void* arg4);
typedef void (*VorskGetTextFn)(char* buffer71);
typedef int32_t (*VorskDescribeReaderFn)(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif
