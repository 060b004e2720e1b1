#pragma once
// What vortelle-render writes besides its progress: the picture file, the lines of a listing and
// the file names in its messages.

#include <QImage>
#include <string>
#include <string_view>

namespace vortelle::batch {

// Writes the picture as PNG when path ends in ".png" (any case), as 24-bit BMP otherwise. The
// path is used byte for byte. A regular file (or a new name) is replaced only once the picture is
// complete; a device or named pipe is written into (see core/output_file.h). Raises
// VortelleError naming the file: "Cannot create file <path>: <reason>", "<path>: Stream write
// error (<reason>)", or "<path>: ... named pipe that no program reads".
void write_picture(const QImage& image, const std::string& path);

// A name as one line of --list: bytes below 32 and 127 as \xNN, a backslash as \\, everything
// else as it is. So a name holding a line feed or a terminal escape stays on its line, and line
// N of the listing is always entry N.
std::string listing_line(std::string_view name);

// A file name as messages show it: control bytes escaped as in listing_line (backslashes are
// left alone), and the empty name as ''.
std::string shown_path(std::string_view path);

}  // namespace vortelle::batch
