#pragma once
// How far out and how deep a view may go: the one statement of both bounds. The location file
// reader checks them on the text, before any number is converted; DeepView checks them on the
// region it makes, for --region and for the picture's proportions.
//
// Reach: every point of a view has |Re| and |Im| below 1e6. The set lies within 2 of 0, so this
// leaves every view worth drawing; it keeps the classic engine's doubles far from overflow
// (whose infinities would read as points that never escape) and a bound's integer part within
// 20 of the 128 bits the deep engine gives a shallow view.
//
// Depth: a view's zoom (4 over its shorter side, so a location file's Zoom when the picture is
// at least as wide as it is high) is below 1e100000. The reference orbit then has at most
// about 332,000 bits, and every conversion of the view's numbers to and from decimal text
// takes a few hundredths of a second (README, "Deep zoom"); far deeper, a single conversion
// takes minutes and a single orbit step most of a second. Its zoom is at least 1e-5, a
// height of at most 4e5, as the reach demands anyway.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/decimal_text.h"

namespace vortelle {

inline constexpr std::int64_t kViewReachExponent = 6;     // |Re|, |Im| < 10^6
inline constexpr std::int64_t kMaxZoomExponent = 100000;  // zoom < 10^100000
inline constexpr std::int64_t kMinZoomExponent = -5;      // zoom >= 10^-5

inline std::string view_reach_text() {
    return "1e" + std::to_string(kViewReachExponent);
}

inline std::string view_depth_text() {
    return "1e" + std::to_string(kMaxZoomExponent);
}

// What the bounds refuse in a centre coordinate's text (a number by check_decimal), as the end
// of a message that names it: "must lie within ...". Empty when within reach.
inline std::string centre_limit_fault(std::string_view text) {
    const std::optional<std::int64_t> place = decimal_place(text);
    if (place && *place >= kViewReachExponent) {
        return "must lie within -" + view_reach_text() + " and " + view_reach_text() +
               " (no view reaches beyond)";
    }
    return {};
}

// The same for a zoom's text (a positive number by check_decimal).
inline std::string zoom_limit_fault(std::string_view text) {
    const std::optional<std::int64_t> place = decimal_place(text);
    if (place && *place >= kMaxZoomExponent) {
        return "must be below " + view_depth_text() + ", the deepest view drawn";
    }
    if (place && *place < kMinZoomExponent) {
        return "must be at least 1e" + std::to_string(kMinZoomExponent) +
               " (no view reaches beyond " + view_reach_text() + ")";
    }
    return {};
}

}  // namespace vortelle
