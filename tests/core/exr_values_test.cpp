// The raw-channel OpenEXR file read back as values to colour again: counts with the limit where
// the pixel never escaped, continuous counts, the distance estimate, and bands of rows alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/exr_file.h"
#include "core/files/output_file.h"
#include "file_fixture.h"

namespace vortelle {
namespace {

constexpr std::uint32_t kLimit = 300;
constexpr int kW = 23, kH = 40;  // two and a half compressed blocks of rows

struct Written {
    std::vector<std::uint32_t> counts;
    std::vector<float> smooth, de_x, de_y;
};

Written write_file(const std::string& path, bool with_values) {
    Written w;
    for (int i = 0; i < kW * kH; ++i) {
        const std::uint32_t count = i % 7 == 0 ? kLimit : static_cast<std::uint32_t>(i % 299);
        w.counts.push_back(count);
        w.smooth.push_back(static_cast<float>(count) + (i % 3 == 0 ? -0.25f : 0.5f));
        w.de_x.push_back(0.5f * static_cast<float>(i));
        w.de_y.push_back(-0.25f * static_cast<float>(i));
    }
    ExrImage image;
    image.values.width = kW;
    image.values.height = kH;
    image.values.limit = kLimit;
    image.values.counts = w.counts.data();
    if (with_values) {
        image.values.smooth = w.smooth.data();
        image.values.de_x = w.de_x.data();
        image.values.de_y = w.de_y.data();
    }
    OutputFile out = OutputFile::open(path);
    write_exr(out, image);
    out.commit();
    return w;
}

TEST(ExrValuesTest, ReadsWhatWasWrittenWholeOrInBands) {
    struct Case {
        const char* name;
        bool with_values;
        int row0, row1;  // row1 < 0: to the last
    };
    const Case cases[] = {{"whole, every channel", true, 0, -1},
                          {"counts alone", false, 0, -1},
                          {"a band across blocks", true, 13, 35},
                          {"past the end", true, 30, 99},
                          {"no rows", true, 20, 20}};
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("values.exr");
        const Written w = write_file(path, c.with_values);
        const ExrValues v = read_exr_values(path, 3, c.row0, c.row1);
        const int end = c.row1 < 0 ? kH : std::min(c.row1, kH);
        EXPECT_EQ(v.width, kW);
        EXPECT_EQ(v.height, kH);
        EXPECT_EQ(v.row0, c.row0);
        EXPECT_EQ(v.limit, kLimit);
        const auto n = static_cast<std::size_t>(kW * (end - c.row0));
        ASSERT_EQ(v.counts.size(), n);
        EXPECT_EQ(v.smooth.size(), c.with_values ? n : 0);
        EXPECT_EQ(v.de_x.size(), c.with_values ? n : 0);
        EXPECT_EQ(v.values().height, end - c.row0);
        const std::size_t first = static_cast<std::size_t>(kW * c.row0);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(v.counts[i], w.counts[first + i]) << i;
            if (c.with_values) {
                // Where the count is the limit the continuous count means nothing: 0.
                ASSERT_EQ(v.smooth[i], w.counts[first + i] == kLimit ? 0.0f : w.smooth[first + i])
                    << i;
                ASSERT_EQ(v.de_x[i], w.de_x[first + i]) << i;
                ASSERT_EQ(v.de_y[i], w.de_y[first + i]) << i;
            }
        }
    }
}

TEST(ExrValuesTest, RefusesFilesWithoutCounts) {
    test::TempDir dir;
    const std::string path = dir.path("not.exr");
    {
        OutputFile out = OutputFile::open(path);
        out.write("not an EXR file", 15);
        out.commit();
    }
    EXPECT_THROW(read_exr_values(path), VortelleError);
    EXPECT_THROW(read_exr_values(dir.path("missing.exr")), VortelleError);
}

}  // namespace
}  // namespace vortelle
