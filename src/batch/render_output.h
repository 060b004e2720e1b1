#pragma once
// What vortelle-render writes besides its progress: the picture file, row by row as the render
// finishes them, the lines of a listing and the file names in its messages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/colour/palettes.h"
#include "core/files/output_file.h"

namespace vortelle::batch {

enum class PictureFormat { Bmp, Png };

// PNG when path ends in ".png" (any case), 24-bit BMP otherwise.
PictureFormat picture_format(const std::string& path);

// The bytes of a 24-bit BMP file of width x height: headers and rows padded to four bytes.
std::uint64_t bmp_file_bytes(int width, int height);

// Raises VortelleError, before any work, when the picture cannot be stored in its format: a BMP
// file states its size in 32-bit fields, so it holds at most 4 GiB - 1 bytes.
void require_format_fits(PictureFormat format, int width, int height);

// A picture file written in the order its rows are stored: bottom row first for BMP, top row
// first for PNG. The caller paints each row straight into the file's pixel format, using
// pixel_bytes() for each palette entry, in a buffer of row_stride() bytes per row.
//
// The path is used byte for byte. A regular file (or a new name) is replaced only by commit(),
// once the picture is complete; a device or named pipe is written into (see
// core/files/output_file.h). Every failure raises VortelleError naming the file: "Cannot create
// file <path>: <reason>", "<path>: Stream write error (<reason>)", or "<path>: ... named pipe
// that no program reads".
class PictureWriter {
  public:
    static std::unique_ptr<PictureWriter> open(const std::string& path, int width, int height);
    virtual ~PictureWriter() = default;

    virtual bool bottom_up() const noexcept = 0;
    virtual std::size_t row_stride() const noexcept = 0;
    // The three bytes of one pixel of that colour, in the file's order.
    virtual void pixel_bytes(TColor colour, unsigned char out[3]) const noexcept = 0;

    // The next `count` rows of the file, in file order, row_stride() bytes apart. BMP rows
    // carry their padding, which must be zero.
    virtual void write_rows(const unsigned char* rows, int count) = 0;
    // Whether rows may also be written by their place in the file, in any order (a BMP going
    // into a new file); then write_rows_at replaces write_rows.
    virtual bool rows_by_position() const noexcept { return false; }
    // `count` rows in file order, row_stride() bytes apart, as file rows first_row onwards.
    virtual void write_rows_at(const unsigned char* rows, int count, int first_row) {
        (void)rows;
        (void)count;
        (void)first_row;
        throw std::logic_error("this file takes its rows in order only");
    }
    // After the last row: every byte of the file out and complete, but not yet in place (see
    // OutputFile::complete()), so that a second file can be completed before either replaces
    // its old one.
    virtual void finish() = 0;
    // After finish(): the picture takes its name (a device or pipe is closed).
    void commit();

    // What the picture is written into, to tell whether another name leads to the same file.
    const OutputFile& file() const noexcept { return file_; }

  protected:
    explicit PictureWriter(OutputFile file) : file_(std::move(file)) {}
    OutputFile file_;
    std::string path_;  // as the messages name it
};

// A name as one line of --list: bytes below 32 and 127 as \xNN, a backslash as \\, everything
// else as it is. So a name holding a line feed or a terminal escape stays on its line, and line
// N of the listing is always entry N.
std::string listing_line(std::string_view name);

// A file name as messages show it: control bytes escaped as in listing_line (backslashes are
// left alone), and the empty name as ''.
std::string shown_path(std::string_view path);

}  // namespace vortelle::batch
