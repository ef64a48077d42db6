/*
 * Draws two fixed BMP files at compile time and hands out views of them. DrawBitmap writes the
 * headers, then asks a predicate for each pixel whether it takes the ink or the ground colour; one
 * predicate describes a silhouette, the other a frame with four lines of text. Both pictures share
 * the size constants, so a change of width or height alters the headers, the padding and the
 * layout together.
 */
#include "PortraitUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint32_t FileHeaderSize = 14;
constexpr std::uint32_t InfoHeaderSize = 40;
// BMP rows are padded to a multiple of 4 bytes: 102 * 3 = 306, and (306 + 3) / 4 * 4 = 308. The
// file is then 54 + 308 * 126 = 38862 bytes.
constexpr std::uint32_t RowSize = (PortraitWidth * 3 + 3) / 4 * 4;
constexpr std::uint32_t PixelBytes = RowSize * PortraitHeight;
constexpr std::uint32_t FileSize = FileHeaderSize + InfoHeaderSize + PixelBytes;
constexpr std::uint32_t PixelsPerMetre = 3780;  // 96 dots per inch

using TBitmap = std::array<char, FileSize>;

constexpr bool InsideEllipse(int x, int y, double centreX, double centreY, double radiusX,
                             double radiusY) {
    double dx = (x - centreX) / radiusX;
    double dy = (y - centreY) / radiusY;
    return dx * dx + dy * dy <= 1.0;
}

// y counts from the top.
constexpr bool InsideSilhouette(int x, int y) {
    // Columns run from 0 to 101, so the middle lies between two pixels, at 50.5. The neck's rows
    // 70 to 100 overlap the head, which ends at row 77, and the shoulders, which start at row 94,
    // so no gap shows. The shoulders' centre is below the picture and only their upper part is
    // seen.
    constexpr double Middle = (PortraitWidth - 1) / 2.0;
    bool head = InsideEllipse(x, y, Middle, 50, 21, 27);
    bool neck = y >= 70 && y <= 100 && x >= Middle - 9 && x <= Middle + 9;
    bool shoulders = InsideEllipse(x, y, Middle, PortraitHeight + 14, 50, 46);
    return head || neck || shoulders;
}

class TBitmapWriter {
public:
    constexpr explicit TBitmapWriter(TBitmap& bytes) : bytes_(bytes) {}
    // Lowest byte first: 38862 is 0x97CE and is written as CE 97 00 00.
    constexpr void LittleEndian(std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes_[pos_++] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    constexpr void Byte(unsigned char value) { bytes_[pos_++] = static_cast<char>(value); }

private:
    TBitmap& bytes_;
    std::size_t pos_ = 0;
};

// Draws a picture: dark(x, y) (y from the top) tells which pixels take the ink.
template <typename TDark>
constexpr TBitmap DrawBitmap(TDark dark, std::array<unsigned char, 3> ink,
                             std::array<unsigned char, 3> ground) {
    TBitmap bmp{};
    TBitmapWriter out(bmp);
    out.Byte('B');
    out.Byte('M');
    out.LittleEndian(FileSize, 4);
    out.LittleEndian(0, 4);
    out.LittleEndian(FileHeaderSize + InfoHeaderSize, 4);

    out.LittleEndian(InfoHeaderSize, 4);
    out.LittleEndian(PortraitWidth, 4);
    // A positive height tells BMP readers that the bottom row comes first, which is why the loop
    // below runs upwards.
    out.LittleEndian(PortraitHeight, 4);
    out.LittleEndian(1, 2);   // planes
    out.LittleEndian(24, 2);  // bits per pixel
    out.LittleEndian(0, 4);   // no compression
    out.LittleEndian(PixelBytes, 4);
    out.LittleEndian(PixelsPerMetre, 4);
    out.LittleEndian(PixelsPerMetre, 4);
    out.LittleEndian(0, 4);
    out.LittleEndian(0, 4);

    for (int row = PortraitHeight - 1; row >= 0; --row) {
        for (int x = 0; x < PortraitWidth; ++x) {
            const auto& colour = dark(x, row) ? ink : ground;
            for (unsigned char part : colour) out.Byte(part);  // blue, green, red
        }
        // Fills bytes 306 and 307 of each row; without them the rows after it would be shifted.
        for (std::uint32_t pad = PortraitWidth * 3; pad < RowSize; ++pad) out.Byte(0);
    }
    return bmp;
}

constexpr TBitmap Portrait = DrawBitmap(InsideSilhouette, {0x5A, 0x4A, 0x40}, {0xFF, 0xFF, 0xFF});

// A 5 x 7 pixel font for the placeholder's words: rows from the top, the high bit leftmost.
struct TGlyph {
    char Letter;
    std::array<unsigned char, 7> Rows;
};
// Holds just the characters used in PlaceholderLines; one that is missing here is drawn as a
// blank. In a row, 0x11 is 10001 in binary and inks columns 0 and 4.
constexpr TGlyph Glyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
};
// The number of lines, 4, is also written out in TextTop and InsidePlaceholderInk; change all
// three together.
constexpr const char* PlaceholderLines[] = {"PHOTO NEEDS", "THE READER", "MAKER'S", "DECODER"};
constexpr int GlyphWidth = 6;   // 5 and a gap
constexpr int LineHeight = 12;  // 7 and a gap
constexpr int TextTop = (PortraitHeight - 4 * LineHeight) / 2;

constexpr int TextLength(const char* text) {
    int length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// y must be 0 to 6. Column 5 is the gap between letters, and x < 5 is tested first so that the
// shift count is not negative.
constexpr bool InsideLetter(char letter, int x, int y) {
    for (const TGlyph& glyph : Glyphs)
        if (glyph.Letter == letter) return x < 5 && ((glyph.Rows[y] >> (4 - x)) & 1) != 0;
    return false;
}

constexpr bool InsidePlaceholderInk(int x, int y) {
    if (x < 2 || y < 2 || x >= PortraitWidth - 2 || y >= PortraitHeight - 2) return true;  // frame
    if (x < 4 || y < 4 || x >= PortraitWidth - 4 || y >= PortraitHeight - 4) return false;
    int line = (y - TextTop) / LineHeight;
    int row = (y - TextTop) % LineHeight;
    // Above the text the division gives a negative row and can give a negative line, so this test
    // must come before line is used as an index.
    if (y < TextTop || line >= 4 || row >= 7) return false;
    const char* text = PlaceholderLines[line];
    // The 1 makes up for the empty gap after the last letter. "PHOTO NEEDS" takes 11 * 6 = 66
    // pixels, so left is 37 / 2 = 18; pixel (24, 39) then falls in letter 1, the H, at column 0 of
    // row 0, and is inked.
    int left = (PortraitWidth - TextLength(text) * GlyphWidth + 1) / 2;
    if (x < left || x >= left + TextLength(text) * GlyphWidth) return false;
    return InsideLetter(text[(x - left) / GlyphWidth], (x - left) % GlyphWidth, row);
}

constexpr TBitmap Placeholder =
    DrawBitmap(InsidePlaceholderInk, {0x50, 0x50, 0x50}, {0xD8, 0xD8, 0xD8});

}  // namespace

// The bytes include zeros and no terminator follows them, so callers must go by the view's size.
std::string_view GeneratedPortrait() { return {Portrait.data(), Portrait.size()}; }

std::string_view PlaceholderPhoto() { return {Placeholder.data(), Placeholder.size()}; }
