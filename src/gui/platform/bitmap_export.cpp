#include "gui/platform/bitmap_export.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <cstdint>

#include "core/errors.h"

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

// Writes everything or reports failure; a short write is a failure too.
bool write_all(QFileDevice& file, const QByteArray& bytes) {
    return file.write(bytes) == bytes.size();
}

bool write_image(QFileDevice& file, const PixelBuffer& pixels) {
    const int width = pixels.width();
    const int height = pixels.height();
    if (!write_all(file, bmp_header(width, height))) {
        return false;
    }
    QByteArray row(bmp_row_bytes(width), '\0');
    for (int y = height - 1; y >= 0; --y) {
        char* p = row.data();
        for (int x = 0; x < width; ++x) {
            const TColor c = pixels.pixel(x, y);  // 0x00BBGGRR; the file stores B, G, R
            *p++ = static_cast<char>((c >> 16) & 0xFFu);
            *p++ = static_cast<char>((c >> 8) & 0xFFu);
            *p++ = static_cast<char>(c & 0xFFu);
        }
        if (!write_all(file, row)) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void cannot_create(const std::string& file_name) {
    throw VortelleError("Cannot create file " + file_name);
}

[[noreturn]] void write_error() {
    throw VortelleError("Stream write error");
}

}  // namespace

void save_bitmap(const PixelBuffer& pixels, const std::string& file_name) {
    const QString path = QString::fromStdString(file_name);
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        // A device, pipe or socket: there is no old content to protect, and renaming a new file
        // over it would replace the device node itself. Write straight into it.
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly)) {
            cannot_create(file_name);
        }
        if (!write_image(device, pixels) || !device.flush() ||
            device.error() != QFileDevice::NoError) {
            write_error();
        }
        device.close();
        if (device.error() != QFileDevice::NoError) {
            write_error();
        }
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        cannot_create(file_name);
    }
    if (!write_image(file, pixels)) {
        file.cancelWriting();
        write_error();
    }
    if (!file.commit()) {
        write_error();
    }
}

void save_bitmap(const TBitmap& bitmap, const std::string& file_name) {
    save_bitmap(bitmap.pixels(), file_name);
}

}  // namespace vortelle
