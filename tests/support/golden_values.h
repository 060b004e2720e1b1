#pragma once
// Expected values worked out once apart from the code (exact rational arithmetic rounded to a
// 64-bit significand after every operation; the palettes' documented entries), shared by the core
// tests that hold the functions to them and the window tests that check the window uses those
// functions.

#include <cmath>
#include <string>

#include "core/colour/palettes.h"
#include "test_support.h"

namespace test_support::golden {

// m * 2^e, exact in extended precision.
inline vortelle::Extended ld(unsigned long long m, int e) {
    return std::ldexp(static_cast<vortelle::Extended>(m), e);
}

inline const Region kDefaultRegion{-4, 4, -3, 3};

// Wheel notches over a 640 x 480 picture of the default region: '+' one notch in, '-' one out,
// each about the pixel (column, row).
struct WheelRegion {
    const char* name;
    int column, row;
    const char* notches;
    Region expected;
};

inline const WheelRegion kWheelIn{
    "InOffCentre",
    100,
    37,
    "+",
    {-ld(14603672391686728363ULL, -62), -ld(9223372036854775808ULL, -64),
     -ld(12413121532933719108ULL, -62), -ld(12758997984315773200ULL, -64)}};
inline const WheelRegion kWheelOut{
    "Out",
    100,
    37,
    "-",
    {-ld(14987979559889010688ULL, -61), ld(10088063165309911040ULL, -59),
     -ld(18100867622327497524ULL, -62), ld(16227370177341371186ULL, -60)}};
// A notch out after notches in about the same pixel returns to the region before the last of
// them: here the region of one notch in, not the rounded one that working out "-" would give
// (ld(11375492178787556824ULL, -65) ... -ld(12220967948832577947ULL, -63)).
inline const WheelRegion kWheelInInOut{
    "InInOut",
    517,
    201,
    "++-",
    {ld(11375492178787556832ULL, -65), ld(13719765904821479015ULL, -62),
     -ld(12220967948832577946ULL, -63), ld(12451552249753947342ULL, -64)}};

// Worked palette entries of each colour scheme, and each scheme's iteration limit.
struct PaletteEntry {
    vortelle::ColorScheme scheme;
    int entry;
    vortelle::TColor packed;
};

inline constexpr PaletteEntry kPaletteEntries[] = {
    {vortelle::ColorScheme::DoubleRainbow, 1, 0x0008FF},
    {vortelle::ColorScheme::DoubleRainbow, 150, 0x5030FF},
    {vortelle::ColorScheme::DoubleRainbow, 270, 0xFF00FF},
    {vortelle::ColorScheme::DoubleRainbow, 271, 0},
    {vortelle::ColorScheme::Rainbow, 100, 0x10FFEF},
    {vortelle::ColorScheme::Rainbow, 255, 0},
    {vortelle::ColorScheme::Rainbow, 254, 0xFF00FF},
    {vortelle::ColorScheme::FireAndIce, 200, 0x0000A0},
    {vortelle::ColorScheme::FireAndIce, 224, 0},
    {vortelle::ColorScheme::FireAndIce, 223, vortelle::rgb(252, 0, 0)},
    {vortelle::ColorScheme::Plasma, 1, 0xFB0000},
    {vortelle::ColorScheme::Plasma, 250, 0x171717},
    {vortelle::ColorScheme::Plasma, 255, vortelle::rgb(3, 3, 3)},
    {vortelle::ColorScheme::DoubleRainbow, 160, vortelle::rgb(255, 128, 0)},
    {vortelle::ColorScheme::DoubleRainbow, 63, vortelle::rgb(135, 255, 120)},
};

struct PaletteLimit {
    vortelle::ColorScheme scheme;
    int limit;
};

inline constexpr PaletteLimit kPaletteLimits[] = {{vortelle::ColorScheme::DoubleRainbow, 271},
                                                  {vortelle::ColorScheme::FireAndIce, 250},
                                                  {vortelle::ColorScheme::Plasma, 250},
                                                  {vortelle::ColorScheme::Rainbow, 255}};

// Where a palette and limit that should be `scheme`'s differ from its worked entries and limit;
// empty when they do not.
inline std::string palette_mismatch(const vortelle::ColorTable& colors, int limit,
                                    vortelle::ColorScheme scheme) {
    std::string out;
    for (const PaletteLimit& l : kPaletteLimits) {
        if (l.scheme == scheme && l.limit != limit) {
            out += "limit " + std::to_string(limit) + ", not " + std::to_string(l.limit) + "; ";
        }
    }
    for (const PaletteEntry& e : kPaletteEntries) {
        if (e.scheme == scheme && colors[static_cast<std::size_t>(e.entry)] != e.packed) {
            out += "entry " + std::to_string(e.entry) + " is " +
                   std::to_string(colors[static_cast<std::size_t>(e.entry)]) + ", not " +
                   std::to_string(e.packed) + "; ";
        }
    }
    if (colors[0] != 0) {
        out += "entry 0 is not black; ";
    }
    return out;
}

}  // namespace test_support::golden
