/*
 * Fits one colouring to samples of all the keyframes and colours single keyframes with it.
 * fit_sequence pools a few bands of rows from each keyframe as if they were one tall picture,
 * resolves the mode and takes the gradient fit from that. colour_keyframe needs the result: it
 * colours one keyframe's pixels, then halves the picture again and again for the frames to sample.
 * Nothing is kept between calls.
 */
#include "movie/keyframe_colours.h"

#include <algorithm>

#include "core/common/split_over_threads.h"
#include "core/files/exr_file.h"

namespace vortelle::movie {

namespace {

// The rows each keyframe gives the fit: bands of whole compressed blocks, spread over its height.
constexpr int kFitBands = 4;
constexpr int kFitBandRows = 16;
// Fewer than this many pixels a side do not repay another level.
constexpr int kSmallestLevel = 2;

// Throws when the picture is not of the folder's size, for bands as for whole pictures;
// fit_sequence works out its pooled height from the folder's width.
ExrValues read_keyframe(const KeyframeFolder& folder, int k, unsigned threads, int row0 = 0,
                        int row1 = -1) {
    ExrValues v = read_exr_values(folder.files[static_cast<std::size_t>(k)], threads, row0, row1);
    if (v.width != folder.width || v.height != folder.height) {
        throw VortelleError(folder.files[static_cast<std::size_t>(k)] + " is " +
                            std::to_string(v.width) + "x" + std::to_string(v.height) +
                            ", not the folder's " + std::to_string(folder.width) + "x" +
                            std::to_string(folder.height));
    }
    return v;
}

// The sampled rows of every keyframe, one picture at the largest limit: a pixel that did not
// escape within its own keyframe's limit gets that largest one.
struct Pooled {
    std::uint32_t limit = 0;
    std::vector<std::uint32_t> counts;
    std::vector<float> smooth;
    bool has_smooth = true;
};

// A count at its own keyframe's limit is only marked, as the largest limit is not known until the
// last keyframe is read. With limits of 1000 and 50000, a count of 1000 is marked in the first
// keyframe but stays an escape at 1000 in the second.
void pool_rows(Pooled& pool, const ExrValues& v) {
    for (std::size_t i = 0; i < v.counts.size(); ++i) {
        pool.counts.push_back(v.counts[i] >= v.limit ? kExrNeverEscaped : v.counts[i]);
        // Counts fill in for absent smooth values, so that both vectors stay the same length.
        pool.smooth.push_back(v.smooth.empty() ? static_cast<float>(v.counts[i]) : v.smooth[i]);
    }
    pool.has_smooth = pool.has_smooth && !v.smooth.empty();
    pool.limit = std::max(pool.limit, v.limit);
}

}  // namespace

SequenceColouring fit_sequence(const KeyframeFolder& folder, const Colouring& colouring,
                               ColorScheme scheme, unsigned threads,
                               const std::atomic<bool>* stop) {
    Pooled pool;
    const int band = std::min(kFitBandRows, folder.height);
    for (int k = 0; k < folder.count() && (stop == nullptr || !stop->load()); ++k) {
        for (int b = 0; b < kFitBands; ++b) {
            // Spreads the bands evenly, clear of the edges: at a height of 1080 they start at rows
            // 133, 399, 665 and 931. At 16 rows or fewer each band is the whole picture.
            const int row0 = (folder.height - band) * (2 * b + 1) / (2 * kFitBands);
            pool_rows(pool, read_keyframe(folder, k, threads, row0, row0 + band));
        }
    }
    for (std::uint32_t& c : pool.counts) {
        c = std::min(c, pool.limit);
    }
    SequenceColouring s;
    s.scheme = scheme;
    s.colouring = colouring;
    s.colouring.mode = resolved_mode(colouring, pool.limit, scheme);
    if (s.colouring.mode != ColouringMode::Classic) {
        PixelValues values;
        values.width = folder.width;
        // The bands lie one under another, so the height is the pixels pooled over the width, not
        // the folder's.
        values.height =
            static_cast<int>(pool.counts.size() / static_cast<std::size_t>(folder.width));
        values.limit = pool.limit;
        values.counts = pool.counts.data();
        // One read without smooth values drops them for the whole fit.
        values.smooth = pool.has_smooth ? pool.smooth.data() : nullptr;
        s.fit = fit_gradient(values, s.colouring, scheme);
    }
    return s;
}

ColourLevel halved(const ColourLevel& level) {
    ColourLevel half;
    half.width = (level.width + 1) / 2;
    half.height = (level.height + 1) / 2;
    half.pixels.resize(static_cast<std::size_t>(half.width) * half.height);
    // Repeats the last row or column past an odd side: 5 pixels become 3, the third made from
    // column 4 twice.
    const auto at = [&](int x, int y) {
        return level.pixels[static_cast<std::size_t>(std::min(y, level.height - 1)) * level.width +
                            std::min(x, level.width - 1)];
    };
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            const TColor a = at(2 * x, 2 * y);
            const TColor b = at(2 * x + 1, 2 * y);
            const TColor c = at(2 * x, 2 * y + 1);
            const TColor d = at(2 * x + 1, 2 * y + 1);
            TColor mean = 0;
            for (const int shift : {0, 8, 16}) {
                const auto part = [shift](TColor p) { return (p >> shift) & 0xFFu; };
                // Adding 2 rounds to nearest: 10, 11, 11 and 11 give 45 / 4 = 11. Four values of
                // 255 give 255, so no channel spills into the next.
                mean |= ((part(a) + part(b) + part(c) + part(d) + 2) / 4) << shift;
            }
            half.pixels[static_cast<std::size_t>(y) * half.width + x] = mean;
        }
    }
    return half;
}

ColouredKeyframe colour_keyframe(const KeyframeFolder& folder, int k,
                                 const SequenceColouring& colouring, unsigned threads) {
    // Kept until the colouring is done, since PixelValues holds pointers and not the pixels.
    const ExrValues raw = read_keyframe(folder, k, threads);
    const PixelValues values = raw.values();
    const ValueColours colours(values, colouring.colouring, colouring.scheme, colouring.fit);
    ColourLevel top;
    top.width = values.width;
    top.height = values.height;
    top.pixels.resize(static_cast<std::size_t>(top.width) * top.height);
    split_over_threads(top.pixels.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            top.pixels[i] = colours(i);
        }
    });
    ColouredKeyframe out;
    out.levels.push_back(std::move(top));
    // 1920x1080 gives 11 levels, the last 2x2. The bound must stay at least 1: a side of 1 halves
    // to 1 again, and the loop would not end.
    while (std::max(out.levels.back().width, out.levels.back().height) > kSmallestLevel) {
        out.levels.push_back(halved(out.levels.back()));
    }
    for (ColourLevel& level : out.levels) {
        level.wide.resize(level.pixels.size());
        std::transform(level.pixels.begin(), level.pixels.end(), level.wide.begin(), widened);
    }
    return out;
}

}  // namespace vortelle::movie
