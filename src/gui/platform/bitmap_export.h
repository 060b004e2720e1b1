#pragma once
// Writes the picture as a 24-bit uncompressed Windows BMP file.

#include <string>

#include "core/bitmap.h"
#include "core/pixel_buffer.h"

namespace vortelle {

// Writes the pixels as a BMP file, replacing a file of that name. The pixels are read one by
// one through their atomic words, so a render may go on drawing meanwhile. The file is written
// under a temporary name and renamed over the old one only when complete, so a failure leaves
// an old file of that name as it was. Raises VortelleError "Cannot create file <name>" when
// the file cannot be created and "Stream write error" when writing or completing it fails.
void save_bitmap(const PixelBuffer& pixels, const std::string& file_name);
void save_bitmap(const TBitmap& bitmap, const std::string& file_name);

}  // namespace vortelle
