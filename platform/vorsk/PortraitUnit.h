#pragma once
// The photo handed out when no photo file is configured: a head-and-shoulders silhouette
// on a white ground, as a bitmap file of the size of a card photo.

#include <string_view>

inline constexpr int PortraitWidth = 102;
inline constexpr int PortraitHeight = 126;

// The bytes of an uncompressed 24-bit BMP file, PortraitWidth x PortraitHeight, bottom-up
// rows. Drawn once, when the library is built: a constant that lives as long as the library.
std::string_view GeneratedPortrait();

// The photo of a card read from a reader module when no decoder turns the module's photo
// into a picture: a neutral grey frame of the same size saying "PHOTO NEEDS THE READER
// MAKER'S DECODER". A constant that lives as long as the library.
std::string_view PlaceholderPhoto();
