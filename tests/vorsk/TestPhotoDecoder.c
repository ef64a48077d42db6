/* A photo decoder for tests, with the entry of VorskPhotoDecoder.h: a 2 x 1 BMP file whose
 * two pixels are grey in the shade of the photo's first and last byte. A photo whose first
 * byte is 0xEE fails to decode; built with TEST_DECODER_FAILS, every photo fails, after the
 * picture was written all the same. */
#include <string.h>

#include "VorskPhotoDecoder.h"

__attribute__((visibility("default"))) int VorskDecodePhoto(const unsigned char* photo,
                                                            size_t photoSize, unsigned char* bitmap,
                                                            size_t bitmapCapacity,
                                                            size_t* bitmapSize) {
    static const unsigned char header[54] = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1,
        0,   24,  0,  0, 0, 0, 0, 8, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (photoSize == 0 || photo[0] == 0xEE || bitmapCapacity < 62) return 1;
    memcpy(bitmap, header, sizeof header);
    memset(bitmap + 54, photo[0], 3);
    memset(bitmap + 57, photo[photoSize - 1], 3);
    bitmap[60] = bitmap[61] = 0;
    *bitmapSize = 62;
#ifdef TEST_DECODER_FAILS
    return 1; /* a failure, whatever it left in the bitmap */
#else
    return 0;
#endif
}
