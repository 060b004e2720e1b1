#pragma once
// A render's raw channels as an OpenEXR file, in the channel names that deep-zoom tools share
// for escape-time data, so that another program can colour the picture again:
//   N        uint   count + kExrCountBias; kExrNeverEscaped where the count is the limit
//   NF       float  the continuous count's fraction: continuous = N + NF - IterationsBias
//   T        float  the phase, a fraction of a turn in [0, 1)
//   DEX, DEY float  the directional distance estimate, in pixels
//   R, G, B  half   the picture's colours, linear light (the sRGB bytes decoded)
// and the header attributes "Iterations" (int, the limit), "IterationsBias" (int) and
// "VortelleLocation" (string, the view as a location file), scan lines top to bottom, ZIP
// compression. A channel whose values the render did not compute is left out. This file and its
// .cpp are the only place that knows the OpenEXR library.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/colour/palettes.h"
#include "core/colour/pixel_values.h"
#include "core/files/output_file.h"

namespace vortelle {

// Added to every count that escaped, so that 0 stays free for "not computed", as the shared
// convention has it.
inline constexpr std::uint32_t kExrCountBias = 1024;
inline constexpr std::uint32_t kExrNeverEscaped = 0xFFFFFFFFu;

// The N value of one pixel's count at that limit.
constexpr std::uint32_t exr_count(std::uint32_t count, std::uint32_t limit) noexcept {
    return count >= limit ? kExrNeverEscaped : count + kExrCountBias;
}

// The NF value of a pixel: the continuous count less the exact count, so that N + NF - bias is
// the continuous count while N keeps the exact one. The continuous count is taken at a larger
// radius than the exact count, so this mostly lies in [0, 1) but may leave it (measured from
// -0.31 to 2.4 at the deep benchmark locations); 0 where the count is the limit.
float exr_fraction(std::uint32_t count, float smooth, std::uint32_t limit) noexcept;

// The half value a colour byte is stored as: the sRGB byte decoded to linear light.
float exr_linear(unsigned char srgb) noexcept;

struct ExrImage {
    // counts are required; every other array may be null.
    PixelValues values;
    // Fills `values.width` colours of picture row y (0 at the top); empty: no R, G, B.
    std::function<void(int y, TColor* row)> colours;
    // The view as a location file; none: no VortelleLocation attribute.
    std::optional<std::string> location;
    // Threads that compress blocks side by side; 0 or 1: the calling thread alone.
    unsigned threads = 0;
};

// Writes the file into `out` (a new file is written in place; a device or pipe gets the bytes
// once the whole file is made, since the format's offset table comes before the pixels). Does
// not complete or commit `out`. Raises OutputError as OutputFile::write does, and
// std::invalid_argument for an image without counts or size.
void write_exr(OutputFile& out, const ExrImage& image);

// A file read back with the library's own reader, for checks: every channel as 32-bit values
// (uint as is, half and float as float bits) and the int and string attributes.
struct ExrContents {
    int width = 0;
    int height = 0;
    std::string compression;                           // "zip", "none", ...
    std::map<std::string, std::string> channel_types;  // "uint", "half", "float"
    std::map<std::string, std::vector<std::uint32_t>> uint_channels;
    std::map<std::string, std::vector<float>> float_channels;  // half and float
    std::map<std::string, int> int_attributes;
    std::map<std::string, std::string> string_attributes;
};

// Raises VortelleError when the file cannot be read.
ExrContents read_exr(const std::string& path);

// A file's values as a render kept them, for colouring them again: the counts (the limit where
// N says the pixel never escaped), the continuous counts where NF is present, and the distance
// estimate where DEX and DEY are. Rows [row0, row1) of the picture only, when asked: the rest of
// the file is not decompressed.
struct ExrValues {
    int width = 0;
    int height = 0;  // of the whole picture
    int row0 = 0;    // the first row held
    std::uint32_t limit = 0;
    std::vector<std::uint32_t> counts;  // (row1 - row0) x width
    std::vector<float> smooth;          // empty without NF
    std::vector<float> de_x, de_y;      // empty without DEX and DEY
    std::optional<std::string> location;

    // The values of the rows held; valid while this lives and is not changed.
    PixelValues values() const;
};

// Reads the file on up to `threads` threads (0 or 1: the calling thread). row1 < 0: to the last
// row. Raises VortelleError when the file cannot be read or holds no N channel, or when its
// limit is missing or not positive.
ExrValues read_exr_values(const std::string& path, unsigned threads = 0, int row0 = 0,
                          int row1 = -1);

}  // namespace vortelle
