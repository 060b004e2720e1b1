// The view commands' arithmetic: zoom in and out by 3, undo, restart and the rectangle zoom, to
// the last bit. The expected bounds were worked out once with exact rational arithmetic rounded
// to a 64-bit significand after every operation, independently of this code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/common/errors.h"
#include "core/view/navigation.h"
#include "golden_values.h"
#include "test_support.h"

using namespace vortelle;

namespace {

using test_support::golden::ld;

// Equal bit for bit (also tells -0 from +0).
bool same(Extended a, Extended b) {
    return std::memcmp(&a, &b, 10) == 0;
}

using test_support::Region;
using test_support::region_of;
using test_support::set_region;
using test_support::to_text;

const Region kDefault = test_support::golden::kDefaultRegion;
const Region kBoundary{-0.75L, -0.73L, 0.1L, 0.115L};

struct ZoomCase {
    const char* name;
    Region start;
    const char* steps;  // 'i' zoom in, 'o' zoom out
    Region expected;
};

class ZoomSteps : public ::testing::TestWithParam<ZoomCase> {};

}  // namespace

TEST_P(ZoomSteps, ReachTheWorkedRegionToTheLastBit) {
    const ZoomCase& c = GetParam();
    ViewState view;
    set_region(view, c.start);
    for (const char* s = c.steps; *s != 0; ++s) {
        if (*s == 'i') {
            zoom_in_3(view);
        } else {
            zoom_out_3(view);
        }
    }
    const Region got = region_of(view);
    EXPECT_EQ(to_text(got), to_text(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Navigation, ZoomSteps,
    ::testing::Values(
        ZoomCase{"ZoomIn",
                 kDefault,
                 "i",
                 {-ld(12297829382473034410ULL, -63), ld(12297829382473034412ULL, -63),
                  -ld(9223372036854775808ULL, -63), ld(9223372036854775808ULL, -63)}},
        ZoomCase{"ZoomOut",
                 kDefault,
                 "o",
                 {-ld(13835058055282163712ULL, -60), ld(13835058055282163712ULL, -60),
                  -ld(10376293541461622784ULL, -60), ld(10376293541461622784ULL, -60)}},
        ZoomCase{"InInOut",
                 kDefault,
                 "iio",
                 {-ld(12297829382473034410ULL, -63), ld(12297829382473034412ULL, -63),
                  -ld(9223372036854775808ULL, -63), ld(9223372036854775808ULL, -63)}},
        ZoomCase{"InOutIn",
                 kDefault,
                 "ioi",
                 {-ld(12297829382473034410ULL, -63), ld(12297829382473034412ULL, -63),
                  -ld(9223372036854775808ULL, -63), ld(9223372036854775808ULL, -63)}},
        ZoomCase{"BoundaryIn",
                 kBoundary,
                 "i",
                 {-ld(13712079761457433368ULL, -64), -ld(13589101467632703024ULL, -64),
                  ld(15495265021916023358ULL, -67), ld(16233134784864405422ULL, -67)}},
        ZoomCase{"BoundaryOutIn",
                 kBoundary,
                 "oi",
                 {-ld(13835058055282163712ULL, -64), -ld(13466123173807972680ULL, -64),
                  ld(14757395258967641293ULL, -67), ld(16971004547812787486ULL, -67)}},
        ZoomCase{"BoundaryInIn",
                 kBoundary,
                 "ii",
                 {-ld(13671086996849189920ULL, -64), -ld(13630094232240946472ULL, -64),
                  ld(15741221609565484046ULL, -67), ld(15987178197214944734ULL, -67)}}),
    [](const ::testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

namespace {

struct WheelCase {
    const char* name;
    Region start;
    int column, row, width, height;
    const char* notches;  // '+' one notch in, '-' one notch out, each a wheel event of its own
    Region expected;
};

class WheelNotches : public ::testing::TestWithParam<WheelCase> {};

// The cases that the window's wheel test shares, over a 640 x 480 picture of the default region.
WheelCase golden_wheel_case(const test_support::golden::WheelRegion& g) {
    return {g.name, kDefault, g.column, g.row, 640, 480, g.notches, g.expected};
}

}  // namespace

TEST_P(WheelNotches, KeepThePixelUnderThePointerToTheLastBit) {
    const WheelCase& c = GetParam();
    ViewState view;
    set_region(view, c.start);
    for (const char* n = c.notches; *n != 0; ++n) {
        wheel_zoom(view, c.column, c.row, c.width, c.height, *n == '+' ? 1 : -1);
    }
    const Region got = region_of(view);
    EXPECT_EQ(to_text(got), to_text(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Navigation, WheelNotches,
    ::testing::Values(
        WheelCase{"InAtCorner",
                  kDefault,
                  0,
                  0,
                  640,
                  480,
                  "+",
                  {-ld(9223372036854775808ULL, -61), -ld(12297829382473034410ULL, -63),
                   -ld(13835058055282163712ULL, -62), -ld(9223372036854775808ULL, -63)}},
        golden_wheel_case(test_support::golden::kWheelIn),
        golden_wheel_case(test_support::golden::kWheelOut),
        golden_wheel_case(test_support::golden::kWheelInInOut),
        WheelCase{"BoundaryIn",
                  kBoundary,
                  1599,
                  1,
                  1600,
                  1200,
                  "+",
                  {-ld(13589255190499983937ULL, -64), -ld(13466276896675253593ULL, -64),
                   ld(14758625041905888596ULL, -67), ld(15496494804854270661ULL, -67)}},
        WheelCase{"BoundaryOutOut",
                  kBoundary,
                  333,
                  777,
                  1600,
                  1200,
                  "--",
                  {-ld(14449334632936691782ULL, -64), -ld(11128920699668972494ULL, -64),
                   ld(13163596570999136036ULL, -69), ld(11606691371178049876ULL, -66)}}),
    [](const ::testing::TestParamInfo<WheelCase>& info) { return std::string(info.param.name); });

TEST(Navigation, SeveralNotchesInOneEventEqualOneAtATime) {
    ViewState one_by_one;
    ViewState at_once;
    set_region(one_by_one, kBoundary);
    set_region(at_once, kBoundary);
    for (int i = 0; i < 3; ++i) {
        wheel_zoom(one_by_one, 10, 20, 64, 48, -1);
    }
    wheel_zoom(at_once, 10, 20, 64, 48, -3);
    EXPECT_EQ(to_text(region_of(one_by_one)), to_text(region_of(at_once)));
    // An empty picture has no pixel to keep: nothing changes.
    wheel_zoom(at_once, 0, 0, 0, 48, 1);
    EXPECT_EQ(to_text(region_of(one_by_one)), to_text(region_of(at_once)));
}

TEST(Navigation, TablesGrowWithThePictureAndNeverShrink) {
    ViewState view;
    grow_tables(view, 2400, 1300);
    EXPECT_EQ(view.x_coords.size(), 2400u);
    EXPECT_EQ(view.y_coords.size(), 1300u);
    grow_tables(view, 10, 10);
    EXPECT_EQ(view.x_coords.size(), 2400u);
    grow_tables(view, 1 << 20, -5);
    EXPECT_EQ(view.x_coords.size(), static_cast<std::size_t>(kMaxPictureSide));
    EXPECT_EQ(view.y_coords.size(), 1300u);
}

TEST(Navigation, ZoomInIsNotSymmetricInTheLastBit) {
    // Each bound is computed from the one just set, so the default view's x bounds come out one
    // unit in the last place apart in magnitude: a mirror-image shortcut would be wrong here.
    ViewState view;
    restart_region(view);
    zoom_in_3(view);
    EXPECT_FALSE(same(-view.x_min, view.x_max));
    EXPECT_TRUE(same(-view.y_min, view.y_max));
}

TEST(Navigation, RestartAndUndo) {
    ViewState view;
    set_region(view, kBoundary);
    save_undo_copy(view);
    restart_region(view);
    EXPECT_TRUE(same(view.x_min, -4) && same(view.x_max, 4) && same(view.y_min, -3) &&
                same(view.y_max, 3));
    zoom_in_3(view);
    undo_region(view);
    EXPECT_EQ(to_text(region_of(view)), to_text(kBoundary));
    // The copy stays: a second undo gives the same region again.
    zoom_out_3(view);
    undo_region(view);
    EXPECT_EQ(to_text(region_of(view)), to_text(kBoundary));
}

TEST(Navigation, RectangleTakesItsEdgesFromTheTablesInAnyCornerOrder) {
    ViewState view;
    for (std::size_t i = 0; i < view.x_coords.size(); ++i) {
        view.x_coords[i] = 1000.0 + static_cast<double>(i);
    }
    for (std::size_t i = 0; i < view.y_coords.size(); ++i) {
        view.y_coords[i] = -0.5 * static_cast<double>(i);
    }
    const TPoint corners[][2] = {
        {{10, 20}, {30, 5}}, {{30, 5}, {10, 20}}, {{10, 5}, {30, 20}}, {{30, 20}, {10, 5}}};
    for (const auto& c : corners) {
        zoom_to_rectangle(view, c[0], c[1]);
        EXPECT_EQ(view.x_min, 1010.0L);
        EXPECT_EQ(view.x_max, 1030.0L);
        EXPECT_EQ(view.y_min, -2.5L);
        EXPECT_EQ(view.y_max, -10.0L);
    }
}

TEST(Navigation, RectangleBeyondTheTablesRaisesAfterTheRegionBeforeIt) {
    ViewState view;
    set_region(view, kDefault);
    view.x_coords.assign(8, 0.25);
    view.y_coords.assign(4, 0.5);
    // The right edge is past the x table: x_min is already set, the rest untouched.
    EXPECT_THROW(zoom_to_rectangle(view, {1, 1}, {8, 2}), RangeError);
    EXPECT_EQ(view.x_min, 0.25L);
    EXPECT_EQ(view.x_max, 4.0L);
    EXPECT_EQ(view.y_min, -3.0L);
    // The bottom edge is past the y table: only y_max is left.
    set_region(view, kDefault);
    EXPECT_THROW(zoom_to_rectangle(view, {1, 1}, {7, 4}), RangeError);
    EXPECT_EQ(view.x_max, 0.25L);
    EXPECT_EQ(view.y_min, 0.5L);
    EXPECT_EQ(view.y_max, 3.0L);
    EXPECT_THROW(zoom_to_rectangle(view, {-1, 0}, {2, 2}), RangeError);
}
