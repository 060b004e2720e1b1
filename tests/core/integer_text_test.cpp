#include "core/files/integer_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/common/errors.h"
#include "core/view/iteration_limit.h"

namespace vortelle {
namespace {

struct Good {
    const char* text;
    std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndHexForms) {
    const Good cases[] = {
        {"0", 0},
        {"640", 640},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"0000000000012", 12},  // leading zeros do not count against the range
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"+2147483647", 2147483647},
        {"  42", 42},  // leading spaces are skipped
        {"$280", 640},
        {"x1F", 31},
        {"X1f", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"$ffffffff", -1},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"$7FFFFFFF", 2147483647},
        {"$000000001", 1},  // nine digits, but only one significant
        {"0x00000000DEADBEEF", static_cast<std::int32_t>(0xDEADBEEFU)},
        {" $10", 16},
    };
    for (const Good& c : cases) {
        EXPECT_EQ(str_to_int(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StrToInt, RejectsEverythingElseWithTheTextAsTyped) {
    const char* const cases[] = {
        "",    "   ",        "+",          "-",    "2147483648", "-2147483649", "99999999999",
        "42 ", "4 2",        "\t42",       "1.0",  "12a",        "$",           "0x",
        "x",   "$123456789", "$1FFFFFFFF", "-$10", "+0x10",      "$G",          "0x-1",
        "--1", "1e3",
    };
    for (const char* text : cases) {
        try {
            str_to_int(text);
            ADD_FAILURE() << '"' << text << "\" was accepted";
        } catch (const VortelleError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// The one reading of an iteration limit, and the window's setting built on it.
TEST(IterationLimit, PlainDigitsFromOneToTheMaximum) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"1", 1u},
        {"271", 271u},
        {"007", 7u},
        {"2147483647", 2147483647u},
        {"0002147483647", 2147483647u},  // leading zeros do not count against the range
        {"00000000000000000000001", 1u},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"2147483648", std::nullopt},
        {"4294967297", std::nullopt},  // 2^32 + 1: wraps to 1 in 32 bits
        {"99999999999999999999", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e6", std::nullopt},
        {"4036.0", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"12x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_iteration_limit_digits(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(parse_iteration_limit(c.text), c.value) << '"' << c.text << '"';
    }
    // The setting's own word: 0 stands for the automatic limit.
    for (const char* automatic : {"Automatic", "automatic", "AUTOMATIC"}) {
        EXPECT_EQ(parse_iteration_limit(automatic), std::optional<std::uint32_t>(0u)) << automatic;
        EXPECT_EQ(parse_iteration_limit_digits(automatic), std::nullopt) << automatic;
    }
    EXPECT_EQ(parse_iteration_limit("Automatically"), std::nullopt);
}

}  // namespace
}  // namespace vortelle
