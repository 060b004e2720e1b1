#pragma once
// Writes the picture as a 24-bit uncompressed Windows BMP file.

#include <QByteArray>
#include <string>

#include "platform/bitmap.h"
#include "render/pixel_buffer.h"

namespace vortelle {

// Size of the file header plus the information header, where the pixel rows begin.
inline constexpr int kBmpHeaderBytes = 14 + 40;

// The header bytes of a 24-bit BI_RGB image of the given size (bottom-up rows).
QByteArray bmp_header(int width, int height);

// Bytes per stored row: three per pixel, padded to a multiple of four.
constexpr int bmp_row_bytes(int width) noexcept {
    return (width * 3 + 3) / 4 * 4;
}

// Writes the pixels as a BMP file, replacing a file of that name. The pixels are read one by
// one through their atomic words, so a render may go on drawing meanwhile. The file is written
// under a temporary name and renamed over the old one only when complete, so a failure leaves
// an old file of that name as it was. Raises VortelleError "Cannot create file <name>" when
// the file cannot be created and "Stream write error" when writing or completing it fails.
void save_bitmap(const PixelBuffer& pixels, const std::string& file_name);
void save_bitmap(const platform::TBitmap& bitmap, const std::string& file_name);

}  // namespace vortelle
