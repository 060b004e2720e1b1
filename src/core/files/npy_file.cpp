#include "core/files/npy_file.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vortelle {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t kAlign = 64;
constexpr std::string_view kMagic = "\x93NUMPY\x01\x00"sv;  // version 1.0

void require_size(int height, int width) {
    if (height < 0 || width < 0) {
        throw std::invalid_argument("negative array size for a .npy file");
    }
}

}  // namespace

std::string npy_header_u32(int height, int width) {
    require_size(height, width);
    std::string dict = "{'descr': '<u4', 'fortran_order': False, 'shape': (" +
                       std::to_string(height) + ", " + std::to_string(width) + "), }";
    // Magic and version, 2 length bytes, the text, at least the final '\n'.
    const std::size_t unpadded = kMagic.size() + 2 + dict.size() + 1;
    dict.append((kAlign - unpadded % kAlign) % kAlign, ' ');
    dict += '\n';
    const std::size_t length = dict.size();  // at most a few hundred bytes: fits 16 bits

    std::string header(kMagic);
    header += static_cast<char>(length & 0xFF);
    header += static_cast<char>(length >> 8);
    return header + dict;
}

void write_npy_u32(OutputFile& out, const std::uint32_t* counts, int width, int height) {
    const std::string header = npy_header_u32(height, width);
    out.write(header.data(), header.size());

    // Encoded byte by byte in chunks: one path for every host byte order, and no copy of the
    // whole picture.
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    constexpr std::size_t kChunk = 16384;
    std::vector<unsigned char> bytes(std::min(total, kChunk) * 4);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(total - done, kChunk);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = counts[done + i];
            bytes[4 * i] = static_cast<unsigned char>(v);
            bytes[4 * i + 1] = static_cast<unsigned char>(v >> 8);
            bytes[4 * i + 2] = static_cast<unsigned char>(v >> 16);
            bytes[4 * i + 3] = static_cast<unsigned char>(v >> 24);
        }
        out.write(bytes.data(), n * 4);
        done += n;
    }
}

}  // namespace vortelle
