#include "core/colour/palettes.h"

#include <span>

namespace vortelle {
namespace {

// One band: entry start + i gets start_colour + i * step (packed; no channel carries).
struct Band {
    TColor start;
    std::int32_t step;
};

struct SchemeData {
    int band_length;
    std::span<const Band> bands;
    std::int32_t limit;
    bool black_at_limit;
};

// Red, orange, yellow, green, blue, violet, magenta ramps; step 8 per entry for bands of 16.
constexpr Band kDoubleRainbow[] = {
    {0x0000FF, +0x800},
    {0x0080FF, +0x800},
    {0x00FFFF, 0},
    {0x00FFFF, +0x7FFF8},
    {0x80FF7F, +0x7F7F8},
    {0xFF7F00, -0x7F8},
    {0xFF0080, +0x8},
    {0xFF00FF, 0},
    {0xFF00FF, -0x80000},
    {0x8000FF, -0x7F800},
    // the cycle again from orange
    {0x0080FF, +0x800},
    {0x00FFFF, 0},
    {0x00FFFF, +0x7FFF8},
    {0x80FF7F, +0x7F7F8},
    {0xFF7F00, -0x7F8},
    {0xFF0080, +0x8},
    {0xFF00FF, 0},
};

constexpr Band kRainbow[] = {
    {0x0000FF, +0x400},   {0x0080FF, +0x400}, {0x00FFFF, 0},    {0x00FFFF, +0x3FFFC},
    {0x80FF7F, +0x3FBFC}, {0xFF7F00, -0x3FC}, {0xFF0080, +0x4}, {0xFF00FF, 0},
};

constexpr Band kFireAndIce[] = {
    {0x0000FF, -0x4},     {0x00007F, +0x3FC},   {0x008000, +0x40400}, {0x80FF00, +0x3FC00},
    {0xFF7F00, -0x40400}, {0x7F0000, -0x3FFFC}, {0x000080, +0x4},
};

constexpr Band kPlasma[] = {
    {0xFF0000, -0x40000},
    {0x00FF00, -0x400},
    {0x0000FF, -0x4},
    {0xFFFFFF, -0x40404},
};

SchemeData scheme_data(ColorScheme scheme) {
    switch (scheme) {
        case ColorScheme::DoubleRainbow:
            return {16, kDoubleRainbow, 271, true};
        case ColorScheme::FireAndIce:
            return {32, kFireAndIce, 250, true};
        case ColorScheme::Plasma:
            return {64, kPlasma, 250, false};
        case ColorScheme::Rainbow:
            break;
    }
    return {32, kRainbow, 255, true};
}

}  // namespace

void apply_color_scheme(ColorScheme scheme, ColorTable& colors, std::int32_t& max_iterations) {
    const SchemeData data = scheme_data(scheme);
    colors.fill(0);
    int entry = 0;
    for (const Band& band : data.bands) {
        for (int i = 0; i < data.band_length; ++i) {
            colors[entry++] = static_cast<TColor>(static_cast<std::int64_t>(band.start) +
                                                  static_cast<std::int64_t>(i) * band.step);
        }
    }
    colors[0] = 0;
    max_iterations = data.limit;
    if (data.black_at_limit) {
        colors[data.limit] = 0;
    }
}

namespace {

struct NamedScheme {
    std::string_view name;
    ColorScheme scheme;
};

constexpr NamedScheme kSchemeNames[] = {{"double-rainbow", ColorScheme::DoubleRainbow},
                                        {"fire-and-ice", ColorScheme::FireAndIce},
                                        {"plasma", ColorScheme::Plasma},
                                        {"rainbow", ColorScheme::Rainbow}};

}  // namespace

std::string_view scheme_name(ColorScheme scheme) noexcept {
    for (const NamedScheme& s : kSchemeNames) {
        if (s.scheme == scheme) {
            return s.name;
        }
    }
    return kSchemeNames[0].name;
}

std::optional<ColorScheme> scheme_of_name(std::string_view name) noexcept {
    for (const NamedScheme& s : kSchemeNames) {
        if (s.name == name) {
            return s.scheme;
        }
    }
    return std::nullopt;
}

}  // namespace vortelle
