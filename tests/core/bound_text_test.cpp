#include "core/files/bound_text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vortelle {
namespace {

struct FormCase {
    const char* what;
    long double value;
    const char* text;
};

TEST(FormatBound, TableOfValues) {
    constexpr long double kInf = std::numeric_limits<long double>::infinity();
    const FormCase cases[] = {
        {"zero", 0.0L, " 0.00000000000000E+0000"},
        {"negative zero keeps its sign", -0.0L, "-0.00000000000000E+0000"},
        {"twelve takes the 1x branch", 12.0L, " 1.20000000000000E+0001"},
        {"negative fraction", -0.75L, "-7.50000000000000E-0001"},
        {"one", 1.0L, " 1.00000000000000E+0000"},
        {"0.1 normalises to ten", 0.1L, " 1.00000000000000E-0001"},
        {"a third", 1.0L / 3.0L, " 3.33333333333333E-0001"},
        {"1x branch drops the 16th digit", 123456789012345678.0L, " 1.23456789012345E+0017"},
        {"1x branch: rounded at 17, 16th dropped unrounded", 15.99999999999999L,
         " 1.59999999999999E+0001"},
        {"0x branch rounds at the 16th digit", 1.999999999999995L, " 2.00000000000000E+0000"},
        {"carry runs into the lead digit", 9.999999999999995L, " 1.00000000000000E+0001"},
        {"no carry just below", 9.999999999999994L, " 9.99999999999999E+0000"},
        {"tiny", 2.5e-300L, " 2.50000000000000E-0300"},
        {"beyond double", 1e4000L, " 1.00000000000000E+4000"},
        {"negative beyond double", -7.25e-4000L, "-7.25000000000000E-4000"},
        {"smallest subnormal", std::numeric_limits<long double>::denorm_min(),
         " 3.64519953188247E-4951"},
        {"largest finite", std::numeric_limits<long double>::max(), " 1.18973149535723E+4932"},
        {"plus infinity", kInf, "                   +Inf"},
        {"minus infinity", -kInf, "                   -Inf"},
        {"not a number", std::numeric_limits<long double>::quiet_NaN(), "                    Nan"},
    };
    for (const FormCase& c : cases) {
        const std::string text = format_bound(c.value);
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(text.size(), 23U) << c.what;
    }
}

TEST(FormatBound, NumbersLineOfTheDefaultRegion) {
    EXPECT_EQ(numbers_line(-4.0L, -3.0L, 4.0L, 3.0L),
              "-4.00000000000000E+0000 -3.00000000000000E+0000  4.00000000000000E+0000  "
              "3.00000000000000E+0000");
}

TEST(FormatBound, IgnoresTheCallersRoundingMode) {
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    const std::string text = format_bound(1.0L / 3.0L * 3.0e-7L);
    const long double scaled = scale_pow10(1.0L, -30);
    const int during = std::fegetround();
    std::fesetround(saved);
    EXPECT_EQ(text, " 1.00000000000000E-0007");
    EXPECT_EQ(scaled, std::strtold("1e-30", nullptr));
    EXPECT_EQ(during, FE_UPWARD) << "the caller's mode must be restored";
}

// The exact decimal x·10^p, parsed by the C library (correctly rounded), is the reference.
TEST(ScalePow10, MatchesCorrectlyRoundedParsingOverTheWholeRange) {
    const char* const mantissas[] = {"1", "7", "75", "123456789012345678", "18446744073709551615"};
    for (const char* m : mantissas) {
        const long double x = std::strtold(m, nullptr);
        // Every exponent near the ends of the range (subnormals, overflow), a sample between.
        for (int p = -10000; p <= 10000; ++p) {
            const bool edge = std::abs(p) < 40 || (std::abs(p) > 4900 && std::abs(p) < 4960) ||
                              std::abs(p) > 9870;
            if (!edge && p % 97 != 0) {
                continue;
            }
            const std::string decimal = std::string(m) + "e" + std::to_string(p);
            const long double want = std::strtold(decimal.c_str(), nullptr);
            ASSERT_EQ(scale_pow10(x, p), want) << decimal;
            ASSERT_EQ(scale_pow10(-x, p), -want) << "-" << decimal;
        }
    }
}

TEST(ScalePow10, LeavesSpecialValuesAlone) {
    EXPECT_TRUE(std::signbit(scale_pow10(-0.0L, 300)));
    EXPECT_TRUE(std::isinf(scale_pow10(std::numeric_limits<long double>::infinity(), -5)));
    EXPECT_TRUE(std::isnan(scale_pow10(std::numeric_limits<long double>::quiet_NaN(), 5)));
    EXPECT_TRUE(std::signbit(scale_pow10(-1.0L, -20000)));
}

struct DisplayCase {
    long double value;
    const char* separator;
    const char* text;
};

TEST(DisplayForm, TableOfValues) {
    const DisplayCase cases[] = {
        {-4.0L, ".", "-4.000000000000000000"},
        {-4.0L, ",", "-4,000000000000000000"},
        {3.0L, ",", "3,000000000000000000"},
        {0.0L, ".", "0.000000000000000000"},
        {-0.0L, ".", "0.000000000000000000"},
        {-0.75L, ".", "-0.750000000000000000"},
        // 0.1L is 0.1000000000000000000013...: 18 decimals hide the excess.
        {0.1L, ".", "0.100000000000000000"},
        {1.0L / 3.0L, ".", "0.333333333333333333"},
        // 18 significant digits leave 17 decimals; the 18th shows "0".
        {20.0L / 3.0L, ".", "6.666666666666666670"},
        {-1.7426L, ",", "-1,742600000000000000"},
        {123456789012345678.0L, ".", "123456789012345678.000000000000000000"},
        {6e-19L, ".", "0.000000000000000001"},
        {-1.5e-19L, ".", "0.000000000000000000"},
        {1e18L, ".", "1.00000000000000000E+18"},
        {-2.5e30L, ",", "-2,50000000000000000E+30"},
        {999999999999999999.75L, ".", "1.00000000000000000E+18"},
        {std::numeric_limits<long double>::infinity(), ".", "Inf"},
        {std::numeric_limits<long double>::quiet_NaN(), ".", "Nan"},
    };
    for (const DisplayCase& c : cases) {
        EXPECT_EQ(display_form(c.value, c.separator), c.text);
    }
}

}  // namespace
}  // namespace vortelle
