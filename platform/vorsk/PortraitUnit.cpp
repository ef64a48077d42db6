#include "PortraitUnit.h"

#include <cstdint>

namespace {

void AppendLittleEndian(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool InsideEllipse(int x, int y, double centreX, double centreY, double radiusX, double radiusY) {
    double dx = (x - centreX) / radiusX;
    double dy = (y - centreY) / radiusY;
    return dx * dx + dy * dy <= 1.0;
}

// y counts from the top.
bool InsideSilhouette(int x, int y) {
    constexpr double Middle = (PortraitWidth - 1) / 2.0;
    bool head = InsideEllipse(x, y, Middle, 50, 21, 27);
    bool neck = y >= 70 && y <= 100 && x >= Middle - 9 && x <= Middle + 9;
    bool shoulders = InsideEllipse(x, y, Middle, PortraitHeight + 14, 50, 46);
    return head || neck || shoulders;
}

}  // namespace

std::string GeneratedPortrait() {
    constexpr uint32_t FileHeaderSize = 14;
    constexpr uint32_t InfoHeaderSize = 40;
    constexpr uint32_t RowSize = (PortraitWidth * 3 + 3) / 4 * 4;
    constexpr uint32_t PixelBytes = RowSize * PortraitHeight;
    constexpr uint32_t PixelsPerMetre = 3780;  // 96 dots per inch

    std::string bmp;
    bmp.reserve(FileHeaderSize + InfoHeaderSize + PixelBytes);
    bmp += "BM";
    AppendLittleEndian(bmp, FileHeaderSize + InfoHeaderSize + PixelBytes, 4);
    AppendLittleEndian(bmp, 0, 4);
    AppendLittleEndian(bmp, FileHeaderSize + InfoHeaderSize, 4);

    AppendLittleEndian(bmp, InfoHeaderSize, 4);
    AppendLittleEndian(bmp, PortraitWidth, 4);
    AppendLittleEndian(bmp, PortraitHeight, 4);
    AppendLittleEndian(bmp, 1, 2);   // planes
    AppendLittleEndian(bmp, 24, 2);  // bits per pixel
    AppendLittleEndian(bmp, 0, 4);   // no compression
    AppendLittleEndian(bmp, PixelBytes, 4);
    AppendLittleEndian(bmp, PixelsPerMetre, 4);
    AppendLittleEndian(bmp, PixelsPerMetre, 4);
    AppendLittleEndian(bmp, 0, 4);
    AppendLittleEndian(bmp, 0, 4);

    for (int row = PortraitHeight - 1; row >= 0; --row) {
        for (int x = 0; x < PortraitWidth; ++x) {
            // Blue, green, red.
            if (InsideSilhouette(x, row))
                bmp += "\x5A\x4A\x40";
            else
                bmp += "\xFF\xFF\xFF";
        }
        bmp.append(RowSize - PortraitWidth * 3, '\0');
    }
    return bmp;
}
