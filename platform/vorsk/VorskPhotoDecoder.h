#pragma once
/*
 * The photo decoder entry of libVorsk.so.
 *
 * A reader module hands out the holder's photo compressed and enciphered (1024 bytes); only
 * the decoder licensed with the reader turns it into a picture. libVorsk.so does not decode
 * it. A hotel that has a decoder from its reader's maker can wrap it in a small shared
 * library with this one C function and name the library in VorskReader.ini:
 *
 *   [Reader]
 *   PhotoDecoder=/opt/vorskpolice/libMyPhotoDecoder.so   ; or a name relative to the folder
 *
 * After every successful card read the library calls
 *
 *   int VorskDecodePhoto(const unsigned char* photo, size_t photoSize,
 *                        unsigned char* bitmap, size_t bitmapCapacity, size_t* bitmapSize);
 *
 * with the photo bytes exactly as the module sent them (photoSize is 1024) and a buffer of
 * bitmapCapacity bytes (VORSK_PHOTO_BITMAP_CAPACITY). The function writes the whole bytes of
 * a BMP file (normally 102 x 126 pixels, 24 bits) into bitmap, sets *bitmapSize and returns
 * 0; any other result means it could not decode the photo. It is called on the thread that
 * reads the card, one call at a time, while the reader is held, so it must return promptly
 * and must not keep the pointers.
 *
 * When no decoder is named, the decoder cannot be loaded or lacks the function, or it fails
 * or returns something that is not a BMP file that fits, the library writes its placeholder
 * picture instead; the read succeeds either way. The photo as the module sent it is always
 * kept beside the picture, as the path base plus ".wlt".
 */

#include <stddef.h>

#define VORSK_PHOTO_DECODER_ENTRY "VorskDecodePhoto"

enum { VORSK_PHOTO_BITMAP_CAPACITY = 256 * 1024 };

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*VorskDecodePhotoFn)(const unsigned char* photo, size_t photoSize,
                                  unsigned char* bitmap, size_t bitmapCapacity, size_t* bitmapSize);

#ifdef __cplusplus
}
#endif
