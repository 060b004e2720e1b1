#include "movie/frame_composer.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vortelle::movie {

namespace {

// The inset's edge fades into the keyframe around it over this many of its own pixels, when it
// is a quarter of the frame; less as it grows, none once it fills the frame, where the next
// frame shows it alone.
constexpr double kFeatherPixels = 8.0;

// Weights in 256ths, so that a blend of colours in 16-bit lanes is two multiplications.
constexpr unsigned kOne = 256;

inline unsigned weight_of(double w) {
    return static_cast<unsigned>(std::clamp(std::lround(w * kOne), 0L, static_cast<long>(kOne)));
}

using Wide = std::uint64_t;

// a + (b - a) w of each channel of two widened colours: no lane can carry into the next, as
// 255 x 256 + 128 < 2^16.
inline Wide blend(Wide a, Wide b, unsigned w) {
    constexpr Wide kLanes = 0x00FF00FF00FFull;
    constexpr Wide kHalf = 0x008000800080ull;
    return ((a * (kOne - w) + b * w + kHalf) >> 8) & kLanes;
}

// Where one frame column (or row) falls in one level of a keyframe: the two level pixels either
// side and the weight of the second.
struct Tap {
    int first = 0;
    int second = 0;
    unsigned weight = 0;
};

// n frame pixels about the frame's centre, `scale` keyframe pixels (of level 0) each, onto a
// keyframe axis of `key` pixels about its centre, at a level of `size` pixels, 2^level apart.
std::vector<Tap> axis_taps(int n, double scale, int key, int level, int size) {
    std::vector<Tap> taps(static_cast<std::size_t>(n));
    const double step = std::ldexp(1.0, -level);
    for (int i = 0; i < n; ++i) {
        const double at = (0.5 * key + (i + 0.5 - 0.5 * n) * scale) * step - 0.5;
        const double below = std::floor(at);
        const int a = static_cast<int>(below);
        taps[static_cast<std::size_t>(i)] = {std::clamp(a, 0, size - 1),
                                             std::clamp(a + 1, 0, size - 1), weight_of(at - below)};
    }
    return taps;
}

}  // namespace

// One keyframe on the frame: the two levels whose pixels are nearest the frame's in size, and
// how much of the coarser one to take.
class FrameComposer::Sampler {
  public:
    Sampler(const ColouredKeyframe& key, int width, int height, double scale) {
        const double lod = std::max(0.0, std::log2(scale));
        const int last = static_cast<int>(key.levels.size()) - 1;
        const int fine = std::min(static_cast<int>(std::floor(lod)), last);
        const int coarse = std::min(fine + 1, last);
        blend_ = coarse == fine ? 0 : weight_of(lod - fine);
        const ColourLevel& top = key.levels.front();
        for (const int level : {fine, coarse}) {
            const ColourLevel& l = key.levels[static_cast<std::size_t>(level)];
            levels_.push_back({&l, axis_taps(width, scale, top.width, level, l.width),
                               axis_taps(height, scale, top.height, level, l.height)});
        }
    }

    // What row y of the frame reads, found once for the row.
    struct Row {
        const Wide* upper[2];
        const Wide* lower[2];
        unsigned weight[2];
    };
    Row row(std::size_t y) const {
        Row r{};
        for (std::size_t i = 0; i < 2; ++i) {
            const Level& l = levels_[i];
            const Tap& t = l.ys[y];
            r.upper[i] =
                l.pixels->wide.data() + static_cast<std::size_t>(t.first) * l.pixels->width;
            r.lower[i] =
                l.pixels->wide.data() + static_cast<std::size_t>(t.second) * l.pixels->width;
            r.weight[i] = t.weight;
        }
        return r;
    }

    Wide operator()(const Row& r, std::size_t x) const {
        const Wide fine = bilinear(r, 0, x);
        return blend_ > 0 ? blend(fine, bilinear(r, 1, x), blend_) : fine;
    }

  private:
    struct Level {
        const ColourLevel* pixels;
        std::vector<Tap> xs, ys;
    };

    Wide bilinear(const Row& r, std::size_t i, std::size_t x) const {
        const Tap& t = levels_[i].xs[x];
        const Wide top = blend(r.upper[i][t.first], r.upper[i][t.second], t.weight);
        const Wide bottom = blend(r.lower[i][t.first], r.lower[i][t.second], t.weight);
        return blend(top, bottom, r.weight[i]);
    }

    unsigned blend_ = 0;
    std::vector<Level> levels_;
};

namespace {

// How much of the inset each frame column (or row) takes: 0 outside it, rising to all of it
// over the feather inside its edge.
std::vector<unsigned> inset_weights(int n, double scale, int key, double feather) {
    std::vector<unsigned> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double from_centre = std::fabs((i + 0.5 - 0.5 * n) * scale);
        const double inside = 0.5 * key - from_centre;  // inset pixels to its edge
        w[static_cast<std::size_t>(i)] = inside <= 0 ? 0
                                         : feather <= 0
                                             ? kOne
                                             : weight_of(std::min(1.0, inside / feather));
    }
    return w;
}

// BT.709 at limited range, in 2^16ths: what the encoder is told the frames are.
inline int lane(Wide c, int k) {
    return static_cast<int>((c >> (16 * k)) & 0xFFu);
}

inline std::uint8_t luma(Wide c) {
    const int r = lane(c, 0), g = lane(c, 1), b = lane(c, 2);
    return static_cast<std::uint8_t>((11966 * r + 40254 * g + 4064 * b + (16 << 16) + 32768) >> 16);
}

// The chroma of the mean of four pixels.
inline void chroma(Wide a, Wide b, Wide c, Wide d, std::uint8_t& u, std::uint8_t& v) {
    const Wide sum = a + b + c + d;  // four times the mean, each lane below 2^10
    const int r = static_cast<int>(sum & 0xFFFFu), g = static_cast<int>((sum >> 16) & 0xFFFFu),
              bl = static_cast<int>((sum >> 32) & 0xFFFFu);
    u = static_cast<std::uint8_t>((-1649 * r - 5547 * g + 7196 * bl + (128 << 16) + 32768) >> 16);
    v = static_cast<std::uint8_t>((7196 * r - 6536 * g - 660 * bl + (128 << 16) + 32768) >> 16);
}

}  // namespace

long frame_count(int keyframes, double fps, double octaves_per_second) {
    if (keyframes <= 1) {
        return 1;
    }
    return std::lround(static_cast<double>(keyframes - 1) * fps / octaves_per_second) + 1;
}

FramePlace frame_place(long frame, long frames, int keyframes) {
    FramePlace p;
    if (frames <= 1 || keyframes <= 1) {
        p.octaves = keyframes - 1;
        p.outer = keyframes - 1;
        p.inner = p.outer - 1;
        return p;
    }
    // In whole numbers, so that a frame on a keyframe is drawn from it at its own size.
    const long long spans = static_cast<long long>(keyframes - 1) * (frames - 1 - frame);
    const long long den = frames - 1;
    p.outer = static_cast<int>((spans + den - 1) / den);
    p.inner = p.outer - 1;
    p.octaves = static_cast<double>(spans) / static_cast<double>(den);
    p.magnification = std::exp2(static_cast<double>(p.outer) - p.octaves);
    return p;
}

FrameComposer::FrameComposer(int width, int height, int key_width, int key_height)
    : width_(width), height_(height), key_width_(key_width), key_height_(key_height) {}

// What one frame needs of its keyframes, set up once for all its rows.
struct FrameComposer::Prepared {
    std::optional<Sampler> around;
    std::optional<Sampler> within;
    std::vector<unsigned> wx, wy;
};

FrameComposer::Prepared FrameComposer::prepare(const FramePlace& place,
                                               const ColouredKeyframe& outer,
                                               const ColouredKeyframe* inner) const {
    // Keyframe pixels per frame pixel, at the frame's scale and the outer keyframe's.
    const double fit = static_cast<double>(key_width_) / width_;
    const double outer_scale = fit / place.magnification;
    const double inner_scale = 2 * outer_scale;
    Prepared p;
    p.around.emplace(outer, width_, height_, outer_scale);
    if (inner != nullptr && place.inner >= 0) {
        p.within.emplace(*inner, width_, height_, inner_scale);
        // 2 - magnification: 1 while the inset is a quarter of the frame, 0 as it fills it.
        const double feather = kFeatherPixels * (2 - place.magnification);
        p.wx = inset_weights(width_, inner_scale, key_width_, feather);
        p.wy = inset_weights(height_, inner_scale, key_height_, feather);
    }
    return p;
}

void FrameComposer::draw_row(const Prepared& p, int y, std::uint64_t* row) const {
    const auto uy = static_cast<std::size_t>(y);
    const Sampler::Row around = p.around->row(uy);
    const unsigned ry = p.within ? p.wy[uy] : 0;
    const auto width = static_cast<std::size_t>(width_);
    if (ry == 0) {
        for (std::size_t x = 0; x < width; ++x) {
            row[x] = (*p.around)(around, x);
        }
        return;
    }
    const Sampler::Row within = p.within->row(uy);
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned w = std::min(ry, p.wx[x]);
        if (w >= kOne) {
            row[x] = (*p.within)(within, x);
        } else if (w > 0) {
            row[x] = blend((*p.around)(around, x), (*p.within)(within, x), w);
        } else {
            row[x] = (*p.around)(around, x);
        }
    }
}

void FrameComposer::compose(const FramePlace& place, const ColouredKeyframe& outer,
                            const ColouredKeyframe* inner, TColor* out, RowPool& pool) const {
    const Prepared p = prepare(place, outer, inner);
    const auto w = static_cast<std::size_t>(width_);
    std::vector<std::vector<Wide>> scratch(pool.threads(), std::vector<Wide>(w));
    pool.run(
        height_, [] { return false; },
        [&](int y, unsigned thread) {
            Wide* row = scratch[thread].data();
            draw_row(p, y, row);
            std::transform(row, row + w, out + static_cast<std::size_t>(y) * w, narrowed);
        });
}

void FrameComposer::compose(const FramePlace& place, const ColouredKeyframe& outer,
                            const ColouredKeyframe* inner, YuvFrame& out, RowPool& pool) const {
    const Prepared p = prepare(place, outer, inner);
    const auto w = static_cast<std::size_t>(width_);
    out.resize(width_, height_);
    // Bands of row pairs, each pair turned into luma and its shared chroma while still at hand;
    // a band is long enough to be worth a thread.
    constexpr int kPairsPerBand = 8;
    const int pairs = height_ / 2;
    std::vector<std::vector<Wide>> scratch(pool.threads(), std::vector<Wide>(2 * w));
    pool.run((pairs + kPairsPerBand - 1) / kPairsPerBand, [] { return false; },
             [&](int band, unsigned thread) {
                 Wide* rows = scratch[thread].data();
                 const int last = std::min(pairs, (band + 1) * kPairsPerBand);
                 for (int pair = band * kPairsPerBand; pair < last; ++pair) {
                     draw_pair(p, pair, rows, out);
                 }
             });
}

void FrameComposer::draw_pair(const Prepared& p, int pair, std::uint64_t* rows,
                              YuvFrame& out) const {
    const auto w = static_cast<std::size_t>(width_);
    const int y = 2 * pair;
    draw_row(p, y, rows);
    draw_row(p, y + 1, rows + w);
    std::uint8_t* y0 = out.y.data() + static_cast<std::size_t>(y) * w;
    std::uint8_t* y1 = y0 + w;
    for (std::size_t x = 0; x < w; ++x) {
        y0[x] = luma(rows[x]);
        y1[x] = luma(rows[w + x]);
    }
    std::uint8_t* u = out.u.data() + static_cast<std::size_t>(pair) * (w / 2);
    std::uint8_t* v = out.v.data() + static_cast<std::size_t>(pair) * (w / 2);
    for (std::size_t x = 0; x < w / 2; ++x) {
        chroma(rows[2 * x], rows[2 * x + 1], rows[w + 2 * x], rows[w + 2 * x + 1], u[x], v[x]);
    }
}

}  // namespace vortelle::movie
