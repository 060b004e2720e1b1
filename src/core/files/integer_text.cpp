#include "core/files/integer_text.h"

#include <string>

#include "core/common/errors.h"

namespace vortelle {

namespace {

[[noreturn]] void fail(std::string_view text) {
    throw VortelleError("'" + std::string(text) + "' is not a valid integer value");
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::int32_t str_to_int(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        fail(text);
    }

    std::size_t prefix = 0;
    if (s[0] == '$' || s[0] == 'x' || s[0] == 'X') {
        prefix = 1;
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        prefix = 2;
    }
    if (prefix > 0) {
        s.remove_prefix(prefix);
        if (s.empty()) {
            fail(text);
        }
        std::uint32_t bits = 0;
        int significant = 0;
        for (const char c : s) {
            const int v = hex_value(c);
            if (v < 0) {
                fail(text);
            }
            if (bits != 0 || v != 0) {
                if (++significant > 8) {
                    fail(text);
                }
            }
            bits = (bits << 4) | static_cast<std::uint32_t>(v);
        }
        return static_cast<std::int32_t>(bits);  // the pattern, two's complement
    }

    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        fail(text);
    }
    // Magnitude up to 2^31, which only a negative value may reach.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            fail(text);
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            fail(text);
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::uint32_t> parse_iteration_limit_digits(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kMaxIterationLimit) {
            return std::nullopt;  // stops before the digits could overflow
        }
    }
    if (value == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace vortelle
