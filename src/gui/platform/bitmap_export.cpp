#include "gui/platform/bitmap_export.h"

#include <QByteArray>
#include <cstdint>

namespace vortelle {
namespace {

// The file header and the information header; the pixel rows follow them.
constexpr int kBmpHeaderBytes = 14 + 40;

// Bytes per stored row: three per pixel, padded to a multiple of four.
constexpr int bmp_row_bytes(int width) noexcept {
    return (width * 3 + 3) / 4 * 4;
}

void put_u16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xFFu));
    out.append(static_cast<char>((v >> 8) & 0xFFu));
}

void put_u32(QByteArray& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.append(static_cast<char>((v >> shift) & 0xFFu));
    }
}

// The headers of a 24-bit BI_RGB image, rows stored bottom-up.
QByteArray bmp_header(int width, int height) {
    const std::uint32_t image_bytes =
        static_cast<std::uint32_t>(bmp_row_bytes(width)) * static_cast<std::uint32_t>(height);
    QByteArray out;
    out.reserve(kBmpHeaderBytes);
    // File header.
    out.append("BM", 2);
    put_u32(out, kBmpHeaderBytes + image_bytes);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, kBmpHeaderBytes);
    // Information header: positive height means the rows are stored bottom-up.
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(width));
    put_u32(out, static_cast<std::uint32_t>(height));
    put_u16(out, 1);   // planes
    put_u16(out, 24);  // bits per pixel
    put_u32(out, 0);   // BI_RGB, no compression
    put_u32(out, image_bytes);
    put_u32(out, 0);  // no resolution stated
    put_u32(out, 0);
    put_u32(out, 0);  // no colour table
    put_u32(out, 0);
    return out;
}

}  // namespace

OutputFile::Target save_bitmap(const PixelBuffer& pixels, const std::string& file_name) {
    const int width = pixels.width();
    const int height = pixels.height();
    OutputFile file = OutputFile::open(file_name);
    // Rows are gathered into pieces of some size: one write per row of a small picture would
    // be thousands of calls, one for the whole picture a second copy of it in memory.
    constexpr int kPieceBytes = 1 << 18;
    const int row_bytes = bmp_row_bytes(width);
    QByteArray piece = bmp_header(width, height);
    piece.reserve(kPieceBytes + row_bytes);
    QByteArray row(row_bytes, '\0');
    for (int y = height - 1; y >= 0; --y) {
        char* p = row.data();
        for (int x = 0; x < width; ++x) {
            const TColor c = pixels.pixel(x, y);  // 0x00BBGGRR; the file stores B, G, R
            *p++ = static_cast<char>((c >> 16) & 0xFFu);
            *p++ = static_cast<char>((c >> 8) & 0xFFu);
            *p++ = static_cast<char>(c & 0xFFu);
        }
        piece.append(row);
        if (piece.size() >= kPieceBytes) {
            file.write(piece.constData(), static_cast<std::size_t>(piece.size()));
            piece.clear();
        }
    }
    file.write(piece.constData(), static_cast<std::size_t>(piece.size()));
    file.commit();
    return file.target();
}

OutputFile::Target save_bitmap(const TBitmap& bitmap, const std::string& file_name) {
    return save_bitmap(bitmap.pixels(), file_name);
}

}  // namespace vortelle
