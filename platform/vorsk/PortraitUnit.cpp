#include "PortraitUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint32_t FileHeaderSize = 14;
constexpr std::uint32_t InfoHeaderSize = 40;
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
    constexpr double Middle = (PortraitWidth - 1) / 2.0;
    bool head = InsideEllipse(x, y, Middle, 50, 21, 27);
    bool neck = y >= 70 && y <= 100 && x >= Middle - 9 && x <= Middle + 9;
    bool shoulders = InsideEllipse(x, y, Middle, PortraitHeight + 14, 50, 46);
    return head || neck || shoulders;
}

class TBitmapWriter {
public:
    constexpr explicit TBitmapWriter(TBitmap& bytes) : bytes_(bytes) {}
    constexpr void LittleEndian(std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes_[pos_++] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    constexpr void Byte(unsigned char value) { bytes_[pos_++] = static_cast<char>(value); }

private:
    TBitmap& bytes_;
    std::size_t pos_ = 0;
};

constexpr TBitmap DrawPortrait() {
    TBitmap bmp{};
    TBitmapWriter out(bmp);
    out.Byte('B');
    out.Byte('M');
    out.LittleEndian(FileSize, 4);
    out.LittleEndian(0, 4);
    out.LittleEndian(FileHeaderSize + InfoHeaderSize, 4);

    out.LittleEndian(InfoHeaderSize, 4);
    out.LittleEndian(PortraitWidth, 4);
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
            bool dark = InsideSilhouette(x, row);
            // Blue, green, red.
            out.Byte(dark ? 0x5A : 0xFF);
            out.Byte(dark ? 0x4A : 0xFF);
            out.Byte(dark ? 0x40 : 0xFF);
        }
        for (std::uint32_t pad = PortraitWidth * 3; pad < RowSize; ++pad) out.Byte(0);
    }
    return bmp;
}

constexpr TBitmap Portrait = DrawPortrait();

}  // namespace

std::string_view GeneratedPortrait() { return {Portrait.data(), Portrait.size()}; }
