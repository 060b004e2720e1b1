#include "batch/render_output.h"

#include <png.h>

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/files/output_file.h"

namespace vortelle::batch {

namespace {

std::string reason(int err) {
    return err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string();
}

// The messages name the file as the user sees it.
[[noreturn]] void raise_for(const OutputError& e, const std::string& path) {
    const std::string name = shown_path(path);
    if (e.kind() == OutputError::Kind::WriteFailed) {
        throw VortelleError(name + ": Stream write error" + reason(e.error_number()));
    }
    // ENXIO says nothing more than "no reader".
    const int err = e.kind() == OutputError::Kind::NoReader ? 0 : e.error_number();
    throw VortelleError(OutputError::message(e.kind(), name, e.reason()) + reason(err));
}

template <typename F>
void translated(const std::string& path, F&& f) {
    try {
        f();
    } catch (const OutputError& e) {
        raise_for(e, path);
    }
}

OutputFile open_file(const std::string& path) {
    try {
        return OutputFile::open(path);
    } catch (const OutputError& e) {
        raise_for(e, path);
    }
}

constexpr std::uint64_t kBmpHeaderBytes = 14 + 40;

std::size_t bmp_row_bytes(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
}

void put_u16(unsigned char*& p, std::uint32_t v) {
    *p++ = static_cast<unsigned char>(v & 0xFFu);
    *p++ = static_cast<unsigned char>((v >> 8) & 0xFFu);
}

void put_u32(unsigned char*& p, std::uint32_t v) {
    put_u16(p, v & 0xFFFFu);
    put_u16(p, v >> 16);
}

// 24-bit BI_RGB, rows bottom-up, no resolution stated: the window's own BMP files.
class BmpWriter : public PictureWriter {
  public:
    BmpWriter(OutputFile file, std::string path, int width, int height)
        : PictureWriter(std::move(file)), stride_(bmp_row_bytes(width)) {
        path_ = std::move(path);
        const auto image = static_cast<std::uint32_t>(stride_ * static_cast<std::size_t>(height));
        unsigned char header[kBmpHeaderBytes];
        unsigned char* p = header;
        *p++ = 'B';
        *p++ = 'M';
        put_u32(p, static_cast<std::uint32_t>(kBmpHeaderBytes) + image);
        put_u32(p, 0);
        put_u32(p, kBmpHeaderBytes);
        put_u32(p, 40);
        put_u32(p, static_cast<std::uint32_t>(width));
        put_u32(p, static_cast<std::uint32_t>(height));  // positive: bottom-up
        put_u16(p, 1);                                   // planes
        put_u16(p, 24);                                  // bits per pixel
        put_u32(p, 0);                                   // BI_RGB
        put_u32(p, image);
        for (int i = 0; i < 4; ++i) {
            put_u32(p, 0);  // resolution, colour table
        }
        translated(path_, [&] { file_.write(header, sizeof header); });
    }

    bool bottom_up() const noexcept override { return true; }
    std::size_t row_stride() const noexcept override { return stride_; }
    void pixel_bytes(TColor c, unsigned char out[3]) const noexcept override {
        // 0x00BBGGRR; the file stores B, G, R.
        out[0] = static_cast<unsigned char>((c >> 16) & 0xFFu);
        out[1] = static_cast<unsigned char>((c >> 8) & 0xFFu);
        out[2] = static_cast<unsigned char>(c & 0xFFu);
    }
    void write_rows(const unsigned char* rows, int count) override {
        translated(path_, [&] { file_.write(rows, stride_ * static_cast<std::size_t>(count)); });
    }
    bool rows_by_position() const noexcept override {
        return file_.target() == OutputFile::Target::File;
    }
    void write_rows_at(const unsigned char* rows, int count, int first_row) override {
        const std::uint64_t offset =
            kBmpHeaderBytes + std::uint64_t{stride_} * static_cast<std::uint64_t>(first_row);
        translated(path_, [&] {
            file_.write_at(offset, rows, stride_ * static_cast<std::size_t>(count));
        });
    }
    void finish() override {
        translated(path_, [&] { file_.complete(); });
    }

  private:
    std::size_t stride_;
};

// libpng reports errors by longjmp, so nothing with a destructor may live between a setjmp
// below and the libpng call it guards; an output failure is kept here and raised afterwards.
struct PngState {
    OutputFile* file = nullptr;
    std::exception_ptr error;
    std::string message;
    // Bytes for the file are gathered: libpng hands them over in pieces of a few KiB.
    std::vector<unsigned char> held;
};

constexpr std::size_t kPngPiece = std::size_t{1} << 17;

void png_flush_held(PngState& s) {
    s.file->write(s.held.data(), s.held.size());
    s.held.clear();
}

void png_write_cb(png_structp png, png_bytep data, png_size_t size) {
    auto& s = *static_cast<PngState*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        s.held.insert(s.held.end(), data, data + size);
        if (s.held.size() >= kPngPiece) {
            png_flush_held(s);
        }
    } catch (...) {
        s.error = std::current_exception();
        failed = true;
    }
    // Out of the handler first: the jump must not leave an exception half caught.
    if (failed) {
        png_error(png, "write");
    }
}

void png_flush_cb(png_structp) {}

void png_error_cb(png_structp png, png_const_charp text) {
    auto& s = *static_cast<PngState*>(png_get_error_ptr(png));
    if (!s.error && s.message.empty()) {
        s.message = text;
    }
    png_longjmp(png, 1);
}

void png_warning_cb(png_structp, png_const_charp) {}

// Runs one libpng call; false when libpng gave up.
template <typename F>
bool png_guarded(png_structp png, F f) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    f();
    return true;
}

class PngWriter : public PictureWriter {
  public:
    PngWriter(OutputFile file, std::string path, int width, int height)
        : PictureWriter(std::move(file)), stride_(std::size_t(width) * 3) {
        path_ = std::move(path);
        state_.file = &file_;
        state_.held.reserve(kPngPiece + 8192);
        png_ =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_, png_error_cb, png_warning_cb);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr) {
            png_destroy_write_struct(&png_, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png_, &state_, png_write_cb, png_flush_cb);
        png_structp png = png_;
        png_infop info = info_;
        const auto w = static_cast<png_uint_32>(width);
        const auto h = static_cast<png_uint_32>(height);
        check(png_guarded(png, [png, info, w, h] {
            png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            // A palette's colours side by side predict each other badly: unfiltered rows came out
            // smaller (by 6 % on the whole set, 24 % on a detailed edge) and 15 % quicker to
            // write than with libpng's per-row choice among the five filters.
            png_set_filter(png, 0, PNG_FILTER_NONE);
            png_write_info(png, info);
        }));
    }
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    bool bottom_up() const noexcept override { return false; }
    std::size_t row_stride() const noexcept override { return stride_; }
    void pixel_bytes(TColor c, unsigned char out[3]) const noexcept override {
        out[0] = static_cast<unsigned char>(c & 0xFFu);
        out[1] = static_cast<unsigned char>((c >> 8) & 0xFFu);
        out[2] = static_cast<unsigned char>((c >> 16) & 0xFFu);
    }
    void write_rows(const unsigned char* rows, int count) override {
        png_structp png = png_;
        const std::size_t stride = stride_;
        check(png_guarded(png, [png, rows, count, stride] {
            for (int r = 0; r < count; ++r) {
                png_write_row(png, rows + stride * static_cast<std::size_t>(r));
            }
        }));
    }
    void finish() override {
        png_structp png = png_;
        png_infop info = info_;
        check(png_guarded(png, [png, info] { png_write_end(png, info); }));
        translated(path_, [&] {
            png_flush_held(state_);
            file_.complete();
        });
    }

  private:
    void check(bool ok) {
        if (ok) {
            return;
        }
        if (state_.error) {
            translated(path_, [&] { std::rethrow_exception(state_.error); });
        }
        throw VortelleError(shown_path(path_) + ": " + state_.message);
    }

    std::size_t stride_;
    PngState state_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

PictureFormat picture_format(const std::string& path) {
    if (path.size() < 4) {
        return PictureFormat::Bmp;
    }
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext == ".png" ? PictureFormat::Png : PictureFormat::Bmp;
}

std::uint64_t bmp_file_bytes(int width, int height) {
    return kBmpHeaderBytes +
           static_cast<std::uint64_t>(bmp_row_bytes(width)) * static_cast<std::uint64_t>(height);
}

void require_format_fits(PictureFormat format, int width, int height) {
    constexpr std::uint64_t kMaxBmpBytes = 0xFFFFFFFFu;
    if (format == PictureFormat::Bmp && bmp_file_bytes(width, height) > kMaxBmpBytes) {
        throw VortelleError("a " + std::to_string(width) + "x" + std::to_string(height) +
                            " picture is too big for a BMP file: it would take " +
                            std::to_string(bmp_file_bytes(width, height)) +
                            " bytes, and the format's size fields hold at most " +
                            std::to_string(kMaxBmpBytes) + "; write it as PNG instead");
    }
}

void PictureWriter::commit() {
    translated(path_, [&] { file_.commit(); });
}

std::unique_ptr<PictureWriter> PictureWriter::open(const std::string& path, int width, int height) {
    OutputFile file = open_file(path);
    if (picture_format(path) == PictureFormat::Png) {
        return std::make_unique<PngWriter>(std::move(file), path, width, height);
    }
    return std::make_unique<BmpWriter>(std::move(file), path, width, height);
}

std::string listing_line(std::string_view name) {
    return printable_name(name, true);
}

std::string shown_path(std::string_view path) {
    return path.empty() ? std::string("''") : printable_name(path);
}

}  // namespace vortelle::batch
