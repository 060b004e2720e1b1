#pragma once
// core/colour: the colour schemes, the colours of escape counts and the picture's pixels.
//
// The four colour schemes: a palette of escape-count colours and the iteration limit.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vortelle {

// 0x00BBGGRR: red in the low byte.
using TColor = std::uint32_t;

inline constexpr int kColorCount = 306;
using ColorTable = std::array<TColor, kColorCount>;

// In the order of their menu items.
enum class ColorScheme { DoubleRainbow, FireAndIce, Plasma, Rainbow };

// Rewrites all of colors and max_iterations for the scheme. Pure: depends on the scheme alone.
void apply_color_scheme(ColorScheme scheme, ColorTable& colors, std::int32_t& max_iterations);

// The names the programs and the files give the schemes: "double-rainbow", "fire-and-ice",
// "plasma" and "rainbow".
std::string_view scheme_name(ColorScheme scheme) noexcept;
// The scheme of such a name; none for any other text.
std::optional<ColorScheme> scheme_of_name(std::string_view name) noexcept;

inline constexpr TColor rgb(int r, int g, int b) {
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

}  // namespace vortelle
