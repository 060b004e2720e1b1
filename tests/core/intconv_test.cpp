#include "core/intconv.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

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

}  // namespace
}  // namespace vortelle
