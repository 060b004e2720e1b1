// MPFR values to double, long double, quad and the wide type, read from the limbs: every value
// rounds as MPFR's own calls round it (and the quad as it always has, through two long doubles),
// at the precisions orbits use, near ties, carries and the ends of each type's range.

#include <gtest/gtest.h>

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/deep/deep_number.h"
#include "core/deep/mp_real.h"

namespace vortelle {
namespace {

// Bit-for-bit equality; two NaNs count as equal.
template <class T>
bool same_bits(T a, T b) {
    if (a != a && b != b) {
        return true;
    }
    return std::memcmp(&a, &b, std::is_same_v<T, long double> ? 10 : sizeof(T)) == 0;
}

std::string describe(const MpReal& v) {
    return v.to_scientific(30) + " (" + std::to_string(v.precision()) + " bits)";
}

void expect_as_mpfr(const MpReal& v) {
    mpfr_srcptr x = v.get();
    EXPECT_TRUE(same_bits(v.to_double(), mpfr_get_d(x, MPFR_RNDN))) << describe(v);
    EXPECT_TRUE(same_bits(v.to_long_double(), mpfr_get_ld(x, MPFR_RNDN))) << describe(v);
    EXPECT_TRUE(same_bits(v.to_float128(), v.to_float128_generic())) << describe(v);
    long e_mpfr = 0;
    const double m_mpfr = mpfr_get_d_2exp(&e_mpfr, x, MPFR_RNDN);
    std::int64_t e = 0;
    const double m = v.mantissa_exponent(e);
    EXPECT_TRUE(same_bits(m, m_mpfr)) << describe(v);
    if (m_mpfr != 0 && std::isfinite(m_mpfr)) {
        EXPECT_EQ(e, e_mpfr) << describe(v);
    }
}

// A significand in [1/2, 1) at `bits` bits, of the kind named, times 2^exponent.
enum class Shape {
    Random,
    AllOnes,       // every bit set: rounding carries into a new exponent
    TopOnly,       // 1/2
    TieAt53,       // halfway between two doubles
    TieAt53Above,  // just above halfway
    TieAt64,       // halfway between two long doubles
    TieAt64Above,
    OnesTo64,     // 64 ones, then random: long double's rounding carries
    LongGapDown,  // 64 bits, then a long run of zeros: the quad's rest lies far below
    LongGapUp,    // rounded up with zero limbs at the bottom: the rest is negated across them
    QuadTieEven,  // 64 bits, a rest 40 bits below them, halfway between two quads of even end
    QuadTieOdd,   // the same between two quads of odd end
    RestTieDown,  // 64 bits and a rest that lies halfway between two long doubles
    RestTieUp,    // the same rest below the 64 bits: rounded up, the rest negated
};

// Adds (sign > 0) or takes 2^-b from v for each b of `at`, exactly while v has the bits.
void add_bits(MpReal& v, const std::vector<long>& at, int sign = 1) {
    MpReal t(v.precision());
    for (const long b : at) {
        mpfr_set_ui_2exp(t.get(), 1, -b, MPFR_RNDN);
        sign > 0 ? mpfr_add(v.get(), v.get(), t.get(), MPFR_RNDN)
                 : mpfr_sub(v.get(), v.get(), t.get(), MPFR_RNDN);
    }
}

// v's first `keep` bits, then 2^-b for each b of `at` below them that v's precision holds.
void truncate_add(MpReal& v, long keep, const std::vector<long>& at) {
    const long bits = v.precision();
    mpfr_prec_round(v.get(), std::min(keep, bits), MPFR_RNDZ);
    mpfr_prec_round(v.get(), bits, MPFR_RNDZ);
    std::vector<long> below;
    for (const long b : at) {
        if (b > keep && b <= bits) {
            below.push_back(b);
        }
    }
    add_bits(v, below);
}

// A rest 2^-66 + 2^-113 + (2^-115 + ... + 2^-129) + 2^-130 added to 64 bits, or taken from them:
// halfway between two long doubles whose nearest even one, 2^-66 + 2^-113 + 2^-114, lies
// halfway between two quads in turn, so the quad tells whether the rest was rounded right. At
// high precision the limbs beneath it are zero.
void rest_tie(MpReal& v, int sign) {
    if (v.precision() < 131) {
        return;
    }
    truncate_add(v, 64, {});
    std::vector<long> rest = {66, 113};
    for (long b = 115; b <= 130; ++b) {
        rest.push_back(b);
    }
    add_bits(v, rest, sign);
}

MpReal shaped(Shape shape, long bits, long exponent, bool negative, gmp_randstate_t state) {
    MpReal v(bits);
    MpReal t(bits);
    mpfr_urandomb(v.get(), state);
    mpfr_set_ui_2exp(t.get(), 1, -1, MPFR_RNDN);
    mpfr_add(v.get(), v.get(), t.get(), MPFR_RNDZ);  // [1/2, 3/2)
    if (mpfr_cmp_ui(v.get(), 1) >= 0) {
        mpfr_sub(v.get(), v.get(), t.get(), MPFR_RNDZ);
    }
    switch (shape) {
        case Shape::Random:
            break;
        case Shape::AllOnes:
            mpfr_set_ui_2exp(t.get(), 1, -bits, MPFR_RNDN);
            mpfr_ui_sub(v.get(), 1, t.get(), MPFR_RNDN);
            break;
        case Shape::TopOnly:
            mpfr_set_ui_2exp(v.get(), 1, -1, MPFR_RNDN);
            break;
        case Shape::TieAt53:
            truncate_add(v, 53, {54});
            break;
        case Shape::TieAt53Above:
            truncate_add(v, 53, {54, bits});
            break;
        case Shape::TieAt64:
            truncate_add(v, 64, {65});
            break;
        case Shape::TieAt64Above:
            truncate_add(v, 64, {65, bits});
            break;
        case Shape::OnesTo64:
            mpfr_set_ui_2exp(t.get(), 1, -64, MPFR_RNDN);
            mpfr_ui_sub(t.get(), 1, t.get(), MPFR_RNDN);
            mpfr_max(v.get(), v.get(), t.get(), MPFR_RNDN);
            mpfr_set_ui_2exp(t.get(), 1, -70, MPFR_RNDN);
            mpfr_add(v.get(), v.get(), t.get(), MPFR_RNDZ);
            break;
        case Shape::LongGapDown:
            truncate_add(v, 64, {64 + 150, bits});
            break;
        case Shape::LongGapUp:
            truncate_add(v, 64, {65, 65 + 40, bits - 130});
            break;
        case Shape::QuadTieEven:
            truncate_add(v, 64, {104, 114});
            break;
        case Shape::QuadTieOdd:
            truncate_add(v, 64, {104, 113, 114});
            break;
        case Shape::RestTieDown:
            rest_tie(v, 1);
            break;
        case Shape::RestTieUp:
            rest_tie(v, -1);
            break;
    }
    mpfr_mul_2si(v.get(), v.get(), exponent, MPFR_RNDN);
    if (negative) {
        mpfr_neg(v.get(), v.get(), MPFR_RNDN);
    }
    return v;
}

TEST(MpConversion, ShapedValuesAtTheEdgesOfEachRange) {
    const long precisions[] = {2, 24, 53, 54, 63, 64, 65, 113, 127, 128, 129, 200, 256, 830, 3700};
    // Around 0 and both ends of the double and long double ranges, normal and subnormal, and
    // beyond either.
    const long exponents[] = {0,      1,      -1,     2,      -60,    -1020,   -1021,
                              -1022,  -1023,  -1050,  -1074,  -1075,  -1076,   -1200,
                              1023,   1024,   1025,   -16250, -16317, -16318,  -16319,
                              -16381, -16382, -16383, -16400, -16445, -16446,  -16447,
                              -17000, 16383,  16384,  16385,  -3700,  -100000, 100000};
    const Shape shapes[] = {Shape::Random,       Shape::AllOnes,      Shape::TopOnly,
                            Shape::TieAt53,      Shape::TieAt53Above, Shape::TieAt64,
                            Shape::TieAt64Above, Shape::OnesTo64,     Shape::LongGapDown,
                            Shape::LongGapUp,    Shape::QuadTieEven,  Shape::QuadTieOdd,
                            Shape::RestTieDown,  Shape::RestTieUp};
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 20270102);
    for (const long bits : precisions) {
        for (const long e : exponents) {
            for (const Shape shape : shapes) {
                for (const bool negative : {false, true}) {
                    expect_as_mpfr(shaped(shape, bits, e, negative, state));
                }
            }
        }
    }
    gmp_randclear(state);
}

TEST(MpConversion, RandomValuesOverEveryExponent) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 7);
    std::mt19937_64 pick(11);
    std::uniform_int_distribution<long> precision(2, 4000);
    std::uniform_int_distribution<long> exponent(-17000, 17000);
    std::uniform_int_distribution<long> near_one(-80, 80);
    for (int k = 0; k < 20000; ++k) {
        const long e = k % 2 == 0 ? exponent(pick) : near_one(pick);
        expect_as_mpfr(shaped(Shape::Random, precision(pick), e, (k & 2) != 0, state));
    }
    gmp_randclear(state);
}

TEST(MpConversion, ZeroInfinitiesAndNaN) {
    for (const long bits : {53L, 830L}) {
        MpReal v(bits);
        mpfr_set_zero(v.get(), 1);
        expect_as_mpfr(v);
        mpfr_set_zero(v.get(), -1);
        expect_as_mpfr(v);
        mpfr_set_inf(v.get(), 1);
        expect_as_mpfr(v);
        mpfr_set_inf(v.get(), -1);
        expect_as_mpfr(v);
        mpfr_set_nan(v.get());
        expect_as_mpfr(v);
    }
}

Quad quad_from_bits(bool negative, std::uint16_t field, unsigned __int128 fraction) {
    const unsigned __int128 bits = (static_cast<unsigned __int128>(negative ? 1 : 0) << 127) |
                                   (static_cast<unsigned __int128>(field) << 112) |
                                   (fraction & ((static_cast<unsigned __int128>(1) << 112) - 1));
    Quad q;
    std::memcpy(&q, &bits, sizeof q);
    return q;
}

// A quad orbit rounded to long double: as the cast rounds, at its ties, carries and range ends.
TEST(MpConversion, QuadToLongDoubleAsTheCast) {
    using U128 = unsigned __int128;
    // Of the 112 fraction bits the long double keeps bits 49 and up: bit 48 is the rounding
    // bit, those below it the rest.
    const U128 dropped = (U128{1} << 49) - 1;
    const U128 half = U128{1} << 48;
    const U128 last = U128{1} << 49;
    std::mt19937_64 pick(5);
    const auto random_fraction = [&pick] { return (U128{pick()} << 64) | pick(); };
    const std::uint16_t fields[] = {0, 1, 2, 100, 16383, 16384, 0x7FFD, 0x7FFE, 0x7FFF};
    for (int k = 0; k < 4000; ++k) {
        const std::uint16_t field = fields[k % std::size(fields)];
        const U128 r = random_fraction();
        // Random; halfway below an even and an odd last bit; just above and below halfway;
        // every bit set, which carries into the exponent; nothing below the 64 bits.
        const U128 fractions[] = {r,
                                  (r & ~dropped & ~last) | half,
                                  (r & ~dropped) | last | half,
                                  (r & ~dropped) | half | 1,
                                  (r & ~dropped) | (half - 1),
                                  ~U128{0},
                                  r & ~dropped,
                                  0};
        for (const U128 f : fractions) {
            for (const bool negative : {false, true}) {
                const Quad q = quad_from_bits(negative, field, f);
                EXPECT_TRUE(same_bits(long_double_of(q), static_cast<long double>(q)))
                    << "field " << field << " fraction high " << static_cast<std::uint64_t>(f >> 64)
                    << " low " << static_cast<std::uint64_t>(f);
            }
        }
    }
}

// The engine's conversion of each type goes the same way.
TEST(MpConversion, FromMpOfEachTypeAgrees) {
    MpReal v(830);
    v.set_decimal("-1.2345678901234567890123456789012345678901234567890123456789e-300");
    EXPECT_TRUE(same_bits(from_mp<double>(v), mpfr_get_d(v.get(), MPFR_RNDN)));
    EXPECT_TRUE(same_bits(from_mp<long double>(v), mpfr_get_ld(v.get(), MPFR_RNDN)));
    EXPECT_TRUE(same_bits(from_mp<Quad>(v), v.to_float128_generic()));
    long e = 0;
    const double m = mpfr_get_d_2exp(&e, v.get(), MPFR_RNDN);
    const WideFloat w = from_mp<WideFloat>(v);
    const WideFloat expected = WideFloat::from_parts(m, e);
    EXPECT_EQ(w.mantissa(), expected.mantissa());
    EXPECT_EQ(w.exponent(), expected.exponent());
}

}  // namespace
}  // namespace vortelle
