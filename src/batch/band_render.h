#pragma once
// The batch render: the window's picture painted in bands of rows straight into the file's pixel
// format and written as each band is done, so memory stays a few bands whatever the height.
//
// The window runs the 4x4 preview, then the full pass, which paints every pixel; the preview's
// colours are all overwritten and its counts are samples the full pass would count anyway, so
// only the full pass runs here. Each band is one run of the window's engine over the band's slice
// of the y table, filled once over the whole height as the window fills it, so every coordinate,
// count and colour is the window's bit for bit. Mirror rows and equal columns are found by
// comparing table bits, within a band as within the whole picture: exact either way. Rows in a
// different band from their mirror are counted again, since keeping them for later would make
// memory grow with the height.
//
// Bands go in the file's order (bottom first for BMP), so the file is written from start to end,
// each band while the next is rendered: a named pipe or device needs no seeking, and a regular
// file is no different.

#include <cstdint>
#include <functional>

#include "core/classic/escape_count.h"
#include "core/colour/palettes.h"

namespace vortelle::batch {

class PictureWriter;

struct BandRequest {
    Extended x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    int width = 0;
    int height = 0;
    ColorScheme scheme = ColorScheme::DoubleRainbow;
    unsigned threads = 0;  // 0: every core
    // 1 .. kColorCount - 1; 0: the scheme's own.
    std::int32_t max_iterations = 0;
};

// Rows per band at this width: about 65 000 pixels (small bands keep the pages a render first
// touches few), at least 4 and at most 256.
int band_rows(int width);

// What a band render of width x height with that many threads holds at its peak: the tables,
// two bands of file rows (one painted while the other is written), the engine's counts of a band
// and its scratch per thread.
std::uint64_t band_render_bytes(int width, int height, unsigned threads);

// Renders the picture into the writer and completes the file (PictureWriter::finish(); the
// caller commits it). `row_done` (optional) is called
// once per row, from whichever render thread painted it.
void render_in_bands(const BandRequest& request, PictureWriter& writer,
                     const std::function<void()>& row_done);

}  // namespace vortelle::batch
