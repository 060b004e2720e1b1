// Double-double arithmetic against MPFR: each operation's relative error on cases that stress it
// (cancellation, words far apart, the depths it serves) and on random operands, and the
// conversions from MPFR and quad.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/deep/double_double.h"
#include "core/deep/mp_real.h"

namespace vortelle {
namespace {

constexpr long kBits = 400;

MpReal exact_of(DoubleDouble v) {
    MpReal r(kBits), lo(kBits);
    r.set(static_cast<long double>(v.hi()));
    lo.set(static_cast<long double>(v.lo()));
    MpReal::add(r, r, lo);
    return r;
}

// |got - want| / |want| as a double (0 when both are 0).
double relative_error(DoubleDouble got, const MpReal& want) {
    MpReal diff(kBits);
    MpReal::sub(diff, exact_of(got), want);
    if (want.is_zero()) {
        return diff.is_zero() ? 0 : HUGE_VAL;
    }
    MpReal::div(diff, diff, want);
    return std::fabs(diff.to_double());
}

DoubleDouble dd(double hi, double lo) {
    return DoubleDouble::from_words(hi, lo);
}

enum class Op { Add, Sub, Mul, Div, Root, Magnitude };

struct ArithmeticCase {
    const char* name;
    Op op;
    DoubleDouble a, b;
};

// What each operation claims (u = 2^-53): the sum 3 u^2, the product 7 u^2, the quotient and the
// root a few u^2 more, magnitude() the sum of squares and a root on top.
double claimed_bound(Op op) {
    switch (op) {
        case Op::Add:
        case Op::Sub:
            return 3 * 0x1p-106;
        case Op::Mul:
            return 7 * 0x1p-106;
        case Op::Div:
        case Op::Root:
            return 8 * 0x1p-106;
        case Op::Magnitude:
            return 16 * 0x1p-106;
    }
    return 0;
}

DoubleDouble apply(Op op, DoubleDouble a, DoubleDouble b) {
    switch (op) {
        case Op::Add:
            return a + b;
        case Op::Sub:
            return a - b;
        case Op::Mul:
            return a * b;
        case Op::Div:
            return quotient(a, b);
        case Op::Root:
            return root_of(a);
        case Op::Magnitude:
            return magnitude(a, b);
    }
    return {};
}

MpReal exact_result(Op op, DoubleDouble a, DoubleDouble b) {
    const MpReal x = exact_of(a);
    const MpReal y = exact_of(b);
    MpReal r(kBits);
    switch (op) {
        case Op::Add:
            MpReal::add(r, x, y);
            break;
        case Op::Sub:
            MpReal::sub(r, x, y);
            break;
        case Op::Mul:
            MpReal::mul(r, x, y);
            break;
        case Op::Div:
            MpReal::div(r, x, y);
            break;
        case Op::Root:
            mpfr_sqrt(r.get(), x.get(), MPFR_RNDN);
            break;
        case Op::Magnitude:
            mpfr_hypot(r.get(), x.get(), y.get(), MPFR_RNDN);
            break;
    }
    return r;
}

const ArithmeticCase kCases[] = {
    // Cancellation: the high words cancel, the result lives in the low words.
    {"SumCancelsHighWords", Op::Add, dd(1, 0x1p-60), dd(-1, 0x1p-70)},
    {"DifferenceCancelsHighWords", Op::Sub, dd(1.5, 0x1p-55), dd(1.5, -0x1p-80)},
    {"DifferenceCancelsBothWords", Op::Sub, dd(1, 0x1p-54 + 0x1p-100), dd(1, 0x1p-54)},
    // Words far apart: the high words' sum rounds, and its error must be kept.
    {"SumOfTermsFarApart", Op::Add, dd(1, 0x1p-54), dd(0x1.3456789abcdefp-10, 0x1p-64)},
    {"SumOfOppositeLowWords", Op::Add, dd(0x1p-3, 0x1p-58), dd(0x1p-30, -0x1p-85)},
    // The perturbed step at depth: offsets near 1e-230 beside the orbit's O(1) values.
    {"SumOfAnOffsetAndTheOrbit", Op::Add, dd(-1.75, 0x1p-54), dd(0x1p-764, 0x1p-820)},
    {"ProductOfTwoOffsets", Op::Mul, dd(0x1.8p-300, 0x1p-355), dd(-0x1.4p-400, 0x1p-456)},
    {"ProductAtDepth", Op::Mul, dd(0x1.3p-764, -0x1p-819), dd(0x1.9p+400, 0x1p+345)},
    {"ProductOfLowWordsMatters", Op::Mul, dd(1, 0x1p-53), dd(1, -0x1p-53)},
    {"QuotientOfRadii", Op::Div, dd(0x1.5p-300, 0x1p-360), dd(0x1.7p-2, -0x1p-60)},
    {"QuotientNearOne", Op::Div, dd(1, 0x1p-60), dd(1, 0x1p-61)},
    {"RootOfASquare", Op::Root, dd(2, 0x1p-60), {}},
    {"RootOfATinySquare", Op::Root, dd(0x1.2p-800, 0x1p-860), {}},
    {"MagnitudeOfOffsetsAtDepth", Op::Magnitude, dd(0x1.8p-760, 0x1p-815), dd(-0x1.1p-762, 0)},
    {"MagnitudeOneSideZero", Op::Magnitude, dd(0, 0), dd(-0x1.3p-5, 0x1p-60)},
};

class DoubleDoubleArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(DoubleDoubleArithmetic, WithinItsBoundOfMpfr) {
    const ArithmeticCase& c = GetParam();
    const DoubleDouble got = apply(c.op, c.a, c.b);
    EXPECT_LE(relative_error(got, exact_result(c.op, c.a, c.b)), claimed_bound(c.op));
    // Normalized: the low word below half an ulp of the high one.
    EXPECT_LE(std::fabs(got.lo()), std::ldexp(0.5, std::ilogb(got.hi()) - 52));
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubleDoubleArithmetic, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random operands of random signs across forty binades, low words random too, and pairs chosen
// to cancel: the worst error of each operation over them.
TEST(DoubleDoubleArithmetic, RandomOperandsWithinTheirBounds) {
    std::mt19937_64 random(20270102);
    std::uniform_real_distribution<double> unit(1, 2);
    std::uniform_int_distribution<int> binade(-20, 20);
    const auto draw = [&]() {
        const double hi = std::ldexp(unit(random), binade(random)) * (random() % 2 ? 1 : -1);
        const double lo = std::ldexp(unit(random), std::ilogb(hi) - 54) * (random() % 2 ? 1 : -1);
        return dd(hi + lo, lo - ((hi + lo) - hi));
    };
    for (const Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Root, Op::Magnitude}) {
        double worst = 0;
        for (int k = 0; k < 2000; ++k) {
            DoubleDouble a = draw();
            DoubleDouble b = draw();
            if (op == Op::Root) {
                a = abs_of(a);
            }
            if (k % 4 == 0 && (op == Op::Add || op == Op::Sub)) {
                // b within a few ulps of -a (a for the difference): most bits cancel.
                const DoubleDouble near =
                    a + dd(std::ldexp(unit(random), std::ilogb(a.hi()) - 70), 0);
                b = op == Op::Add ? -near : near;
            }
            worst = std::max(worst, relative_error(apply(op, a, b), exact_result(op, a, b)));
        }
        EXPECT_LE(worst, claimed_bound(op)) << "operation " << static_cast<int>(op);
    }
}

// From MPFR and from quad: the nearest double, then the nearest double to the rest.
TEST(DoubleDoubleConversion, FromMpfrAndQuadKeep106Bits) {
    const char* texts[] = {"0.1", "-1.7490056123476345600913578230123456789012345678901",
                           "3.3e-230", "-7.77e-290", "12345.6789012345678901234567890123"};
    for (const char* text : texts) {
        MpReal v(kBits);
        ASSERT_TRUE(v.set_decimal(text));
        const DoubleDouble from_mpfr = from_mp<DoubleDouble>(v);
        EXPECT_LE(relative_error(from_mpfr, v), 0x1p-106) << text;
        EXPECT_EQ(from_mpfr.hi(), v.to_double()) << text;
        const DoubleDouble from_quad(v.to_float128());
        EXPECT_LE(relative_error(from_quad, v), 0x1p-105) << text;
    }
}

}  // namespace
}  // namespace vortelle
