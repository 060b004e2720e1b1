/*
 * Maps a view's pixel-spacing exponent to the cheapest number type that serves it, and number
 * types to display names.
 */
#include "core/deep/deep_number.h"

#include "core/deep/deep_tuning.h"

namespace vortelle {

std::string_view deep_number_name(DeepNumber kind) noexcept {
    switch (kind) {
        case DeepNumber::Double:
            return "double";
        case DeepNumber::LongDouble:
            return "long double";
        case DeepNumber::Wide:
            // Shares the final return, which also covers values outside the enum.
            break;
    }
    return "wide exponent";
}

DeepNumber choose_deep_number(std::int64_t spacing_exponent) noexcept {
    // Tested from the highest floor down; an exponent equal to a floor still gets the narrower
    // type.
    if (spacing_exponent >= kDoubleFloor) {
        return DeepNumber::Double;
    }
    if (spacing_exponent >= kLongDoubleFloor) {
        return DeepNumber::LongDouble;
    }
    return DeepNumber::Wide;
}

}  // namespace vortelle
