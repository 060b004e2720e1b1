#pragma once
// Writes the picture as a 24-bit uncompressed Windows BMP file.

#include <string>

#include "core/colour/pixel_buffer.h"
#include "core/files/bitmap.h"
#include "core/files/output_file.h"

namespace vortelle {

// Writes the pixels as a BMP file through OutputFile (core/files/output_file.h): a regular file of
// that name (or a symlink's target) is replaced only once the new file is complete, so a failure
// leaves it as it was; a character device or named pipe is written into and never replaced;
// nothing is written over anything else. The pixels are read one by one through their atomic
// words, so a render may go on drawing meanwhile. Returns what the name turned out to be.
// Raises OutputError "Cannot create file <name>" (with the reason when it is the kind of file,
// the folder or the owner, and the system's word in parentheses), "Cannot write to <name>: it is
// a named pipe that no program reads", or "<name>: Stream write error (<cause>)" when writing or
// completing it fails.
OutputFile::Target save_bitmap(const PixelBuffer& pixels, const std::string& file_name);
OutputFile::Target save_bitmap(const TBitmap& bitmap, const std::string& file_name);

}  // namespace vortelle
