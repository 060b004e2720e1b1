#include "core/files/decimal_text.h"

#include <algorithm>

namespace vortelle {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Exponent digits past this many are read as this many: the number is out of range already,
// and the sum with the point's place cannot overflow.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 50;

// The form of a text and, for a nonzero number, its leading digit's decimal exponent.
struct Scan {
    DecimalText form = DecimalText::Malformed;
    bool nonzero = false;
    std::int64_t place = 0;
};

Scan scan_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // The leading nonzero digit's exponent before the "e" part: one less than the count of
    // integer digits from it on, or minus one more than the zeros after the point before it.
    std::int64_t lead = 0;
    bool nonzero = false;
    std::size_t digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        if (nonzero) {
            ++lead;
        } else {
            nonzero = text[i] != '0';
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits) {
            if (!nonzero) {
                --lead;
                nonzero = text[i] != '0';
            }
        }
    }
    if (digits == 0) {
        return {};
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        const std::size_t start = i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
        }
        if (i == start) {
            return {};
        }
        exponent = negative ? -exponent : exponent;
    }
    if (i != text.size()) {
        return {};
    }
    const std::int64_t place = lead + exponent;
    if (nonzero && (place > kMaxDecimalExponent || place < -kMaxDecimalExponent)) {
        return {DecimalText::OutOfRange, nonzero, place};
    }
    return {DecimalText::Number, nonzero, place};
}

}  // namespace

DecimalText check_decimal(std::string_view text) {
    return scan_decimal(text).form;
}

std::optional<std::int64_t> decimal_place(std::string_view text) {
    const Scan s = scan_decimal(text);
    if (s.form != DecimalText::Number || !s.nonzero) {
        return std::nullopt;
    }
    return s.place;
}

}  // namespace vortelle
