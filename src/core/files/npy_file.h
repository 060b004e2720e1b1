#pragma once
// Iteration counts as a NumPy array file (.npy, format version 1.0), so that they can be studied
// with numpy.load without any reader of ours: a 2-D array of little-endian 32-bit unsigned
// integers, rows top to bottom, in C order.

#include <cstdint>
#include <string>

#include "core/files/output_file.h"

namespace vortelle {

// The header of such a file for an array of height rows and width columns: the magic
// "\x93NUMPY", version 1.0, the little-endian 16-bit length of what follows, then the text
// "{'descr': '<u4', 'fortran_order': False, 'shape': (H, W), }" padded with spaces and ended by
// '\n' so that the data starts at a multiple of 64 bytes, as NumPy itself aligns it.
// Raises std::invalid_argument for a negative height or width.
std::string npy_header_u32(int height, int width);

// Writes the header, then the width * height counts (row after row, counts[y * width + x])
// little-endian whatever this machine's byte order. Does not commit the file. Raises
// OutputError(WriteFailed) as OutputFile::write does, std::invalid_argument for a negative size.
void write_npy_u32(OutputFile& out, const std::uint32_t* counts, int width, int height);

}  // namespace vortelle
