// The plain reference for timing vortelle-render as a whole process: one thread, the same table
// fill, escape_count() for every pixel, the whole picture held in memory and written as the same
// 24-bit BMP. Benchmarks only.
//
//   vortelle_plain_render WxH "XMIN YMIN XMAX YMAX" OUTPUT.bmp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/classic/escape_count.h"
#include "core/classic/fpu_control.h"
#include "core/classic/render_engine.h"
#include "core/colour/palettes.h"

namespace {

void put(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFFu));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WxH \"XMIN YMIN XMAX YMAX\" OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    vortelle::ensure_x87_extended_precision();
    int w = 0;
    int h = 0;
    long double b[4] = {};
    if (std::sscanf(argv[1], "%dx%d", &w, &h) != 2 || w < 1 || h < 1 ||
        std::sscanf(argv[2], "%Lf %Lf %Lf %Lf", &b[0], &b[1], &b[2], &b[3]) != 4) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    vortelle::ColorTable colors{};
    std::int32_t limit = 0;
    vortelle::apply_color_scheme(vortelle::ColorScheme::DoubleRainbow, colors, limit);
    std::vector<double> xs(static_cast<std::size_t>(w));
    std::vector<double> ys(static_cast<std::size_t>(h));
    vortelle::fill_coords(ys.data(), static_cast<unsigned>(h), b[1], b[3] - b[1]);
    vortelle::fill_coords(xs.data(), static_cast<unsigned>(w), b[0], b[2] - b[0]);

    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
    const std::size_t image = stride * static_cast<std::size_t>(h);
    std::vector<unsigned char> file;
    file.reserve(54 + image);
    file.push_back('B');
    file.push_back('M');
    put(file, static_cast<std::uint32_t>(54 + image), 4);
    put(file, 0, 4);
    put(file, 54, 4);
    put(file, 40, 4);
    put(file, static_cast<std::uint32_t>(w), 4);
    put(file, static_cast<std::uint32_t>(h), 4);
    put(file, 1, 2);
    put(file, 24, 2);
    put(file, 0, 4);
    put(file, static_cast<std::uint32_t>(image), 4);
    put(file, 0, 16);
    file.resize(54 + image);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = file.data() + 54 + stride * static_cast<std::size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const vortelle::TColor c = colors[static_cast<std::size_t>(vortelle::escape_count(
                xs[static_cast<std::size_t>(x)], ys[static_cast<std::size_t>(y)], limit))];
            row[3 * x] = static_cast<unsigned char>((c >> 16) & 0xFFu);
            row[3 * x + 1] = static_cast<unsigned char>((c >> 8) & 0xFFu);
            row[3 * x + 2] = static_cast<unsigned char>(c & 0xFFu);
        }
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
        std::fclose(f) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
