#pragma once
// The render's pixels as Qt images: TColor (0x00BBGGRR) to QImage RGB32 and back.

#include <QImage>

#include "core/colour/pixel_buffer.h"
#include "core/files/bitmap.h"

namespace vortelle::platform {

constexpr QRgb to_qrgb(TColor c) noexcept {
    // 0x00BBGGRR byte-reversed is 0xRRGGBB00.
    return 0xFF000000u | (__builtin_bswap32(c) >> 8);
}
constexpr TColor from_qrgb(QRgb c) noexcept {
    return ((c >> 16) & 0xFFu) | (c & 0xFF00u) | ((c & 0xFFu) << 16);
}

// Row y of the pixels into an RGB32 scan line of the same width.
void convert_row(const PixelBuffer& pixels, int y, QRgb* line);

// An RGB32 copy of the pixels, one by one as the render left them.
QImage to_image(const PixelBuffer& pixels);
inline QImage to_image(const TBitmap& bitmap) {
    return to_image(bitmap.pixels());
}

}  // namespace vortelle::platform
