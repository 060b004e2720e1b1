#include "core/classic/render_engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <utility>

#include "core/common/errors.h"
#include "core/common/usable_cores.h"

namespace vortelle {

double to_double_nearest(Extended v) noexcept {
    // Below 2^1024 - 2^970 (DBL_MAX plus half an ulp) rounding gives DBL_MAX; at and above it, inf.
    static const Extended overflow = std::ldexp(Extended{1}, 1024) - std::ldexp(Extended{1}, 970);
    if (std::isfinite(v) && std::fabs(v) > static_cast<Extended>(DBL_MAX)) {
        const double big = std::fabs(v) >= overflow ? HUGE_VAL : DBL_MAX;
        return std::signbit(v) ? -big : big;
    }
    return static_cast<double>(v);
}

void fill_coords(double* table, unsigned n, Extended min, Extended delta) noexcept {
    const Extended count = n;
    for (unsigned i = 0; i < n; ++i) {
        const Extended p = count * min;
        const Extended q = p / delta;
        const Extended s = static_cast<Extended>(i) + q;
        const Extended r = s / count;
        table[i] = to_double_nearest(r * delta);
    }
}

void run_pass(PassKind kind, const RenderView& view, PixelBuffer& target,
              const std::atomic<bool>& terminated) {
    const PassGeometry g = pass_geometry(kind);
    for (int i = g.first; i < view.height; i += g.step) {
        if (terminated.load(std::memory_order_relaxed)) {
            return;
        }
        const double ci = view.y_coords[i];
        for (int j = g.first; j < view.width; j += g.step) {
            const TColor colour =
                view.colors[escape_count(view.x_coords[j], ci, view.max_iterations)];
            for (int y = i - g.offset; y < i - g.offset + g.block; ++y) {
                for (int x = j - g.offset; x < j - g.offset + g.block; ++x) {
                    target.set_pixel(x, y, colour);
                }
            }
        }
        target.rows_changed(i - g.offset, i - g.offset + g.block);
        if (view.row_done) {
            view.row_done(i);
        }
    }
}

}  // namespace vortelle

namespace vortelle {

namespace {

constexpr std::uint16_t kUnknown = 0xFFFF;

std::uint64_t bits_of(double d) noexcept {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// |y| and y give the same row up to conjugation; so do equal bit patterns of anything.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// rep[i] = the lowest index whose value has the same bits as values[i], bits under `ignore`
// left out. Sorting keeps it free of allocation per entry, whatever the tables hold.
void first_with_same_key(const double* values, int n, std::uint64_t ignore, std::vector<int>& rep) {
    std::vector<std::pair<std::uint64_t, int>> keyed(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        keyed[i] = {bits_of(values[i]) & ~ignore, i};
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        const bool same = k > 0 && keyed[k].first == keyed[k - 1].first;
        rep[keyed[k].second] = same ? rep[keyed[k - 1].second] : keyed[k].second;
    }
}

// Outside this box neither component lies (the cardioid spans -0.75..0.375 by |y| <= 0.65,
// the bulb -1.25..-0.75 by |y| <= 0.25), so the exact test is skipped there.
constexpr double kInteriorMaxAbsY = 0.66;
constexpr double kInteriorMinX = -1.26;
constexpr double kInteriorMaxX = 0.38;

// A sample whose |c|^2, in doubles, reaches this escapes before its first step: each of the
// three roundings is relative 2^-53, so the exact |c|^2 exceeds 4 by far more than the
// extended sum's own rounding, which therefore is not below 4 either. NaN never passes.
// Worked out, not measured: the three roundings come to under 2e-15, far inside the 1e-7.
constexpr double kSureEscape2 = 4 + 1e-7;

}  // namespace

std::vector<int> rows_of_equal_counts(const double* y_coords, int n) {
    std::vector<int> rep(static_cast<std::size_t>(std::max(n, 0)));
    first_with_same_key(y_coords, n, kSignBit, rep);
    return rep;
}

bool in_cardioid_or_bulb(double cr, double ci) noexcept {
    // Multiplier modulus bound 1 - 2^-20, squared.
    constexpr Extended kBound = 1 - Extended{1} / (1 << 20);
    constexpr Extended kBound2 = kBound * kBound;
    const Extended x = cr;
    const Extended y = ci;
    // Period 2: the cycle's multiplier is 4 (c + 1).
    const Extended bx = x + 1;
    if (16 * (bx * bx + y * y) <= kBound2) {
        return true;
    }
    // Period 1: the fixed point's multiplier is 1 - w with w = sqrt(1 - 4c), principal root.
    const Extended ar = 1 - 4 * x;
    const Extended ai = -4 * y;
    const Extended modulus = std::sqrt(ar * ar + ai * ai);
    const Extended wr = std::sqrt((modulus + ar) / 2);
    if (!(wr > 0)) {
        return false;  // c on the real axis at or right of the cusp, or not a number
    }
    const Extended wi = ai / (2 * wr);
    const Extended lr = 1 - wr;
    return lr * lr + wi * wi <= kBound2;
}

RenderEngine::RenderEngine(const EngineOptions& options)
    : options_(options),
      requested_threads_(options.threads != 0 ? options.threads : usable_cores()),
      pool_(requested_threads_),
      scratch_(pool_.threads()) {}

void RenderEngine::share_rows(int count, const std::function<void(int)>& body) {
    static const std::function<bool()> never = [] { return false; };
    pool_.run(count, never, [&body](int row, unsigned) { body(row); });
}

void RenderEngine::begin(const RenderView& view) {
    if (view.max_iterations < 0 || view.max_iterations >= kColorCount) {
        throw RangeError();
    }
    view_ = view;
    view_.width = std::max(view.width, 0);
    const int w = view_.width;
    col_rep_.resize(static_cast<std::size_t>(w));
    if (options_.shortcuts) {
        first_with_same_key(view_.x_coords, w, 0, col_rep_);
    } else {
        std::iota(col_rep_.begin(), col_rep_.end(), 0);
    }
    for (Scratch& s : scratch_) {
        s.cr.resize(static_cast<std::size_t>(w));
        s.column.resize(static_cast<std::size_t>(w));
        s.counts.resize(static_cast<std::size_t>(w));
        s.row.resize(options_.shortcuts ? 0 : static_cast<std::size_t>(w));
    }
    begin_rows_of_view();
}

void RenderEngine::begin_rows(const double* y_coords, int height) {
    view_.y_coords = y_coords;
    view_.height = height;
    begin_rows_of_view();
}

void RenderEngine::begin_rows_of_view() {
    skip_ = nullptr;
    view_.height = std::max(view_.height, 0);
    const int w = view_.width;
    const int h = view_.height;
    row_rep_.resize(static_cast<std::size_t>(h));
    if (!options_.shortcuts) {
        std::iota(row_rep_.begin(), row_rep_.end(), 0);
        return;
    }
    first_with_same_key(view_.y_coords, h, kSignBit, row_rep_);
    // Rows of counts are filled when a run first uses them, by the thread that uses them; so
    // new storage is not cleared here.
    const std::size_t needed = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (needed > counts_capacity_) {
        counts_.reset();
        counts_capacity_ = 0;
        counts_.reset(new std::uint16_t[needed]);
        counts_capacity_ = needed;
    }
    row_stamp_.resize(static_cast<std::size_t>(h), 0);
    if (++run_stamp_ == 0) {
        std::fill(row_stamp_.begin(), row_stamp_.end(), 0);
        run_stamp_ = 1;
    }
}

void RenderEngine::plan_pass(PassKind kind) {
    PassPlan& p = plan_;
    p.geometry = pass_geometry(kind);
    const int first = p.geometry.first;
    const int step = p.geometry.step;
    p.columns.clear();
    p.distinct.clear();
    std::vector<char> seen(static_cast<std::size_t>(view_.width), 0);
    for (int j = first; j < view_.width; j += step) {
        p.columns.push_back(j);
        const int rep = col_rep_[j];
        if (!seen[rep]) {
            seen[rep] = 1;
            p.distinct.push_back(rep);
        }
    }
    // Units in the order of their first row, so rows are still begun in rising order.
    p.unit_row.clear();
    p.member_begin.clear();
    p.members.clear();
    std::vector<int> unit_of_rep(static_cast<std::size_t>(view_.height), -1);
    std::vector<int> unit_of_row;
    std::vector<int> rows;
    for (int i = first; i < view_.height; i += step) {
        if (skip_ != nullptr && skip_[i] != 0) {
            continue;
        }
        rows.push_back(i);
        int& unit = unit_of_rep[row_rep_[i]];
        if (unit < 0) {
            unit = static_cast<int>(p.unit_row.size());
            p.unit_row.push_back(row_rep_[i]);
            p.member_begin.push_back(0);
        }
        unit_of_row.push_back(unit);
        ++p.member_begin[unit];
    }
    // Sizes to offsets, then the rows in place, each unit's in rising order.
    int offset = 0;
    for (int& begin : p.member_begin) {
        offset += std::exchange(begin, offset);
    }
    p.member_begin.push_back(offset);
    p.members.resize(static_cast<std::size_t>(offset));
    std::vector<int> fill(p.member_begin.begin(), p.member_begin.end() - 1);
    for (std::size_t n = 0; n < unit_of_row.size(); ++n) {
        p.members[fill[unit_of_row[n]]++] = rows[n];
    }
}

void RenderEngine::render_unit(int unit, unsigned thread, PixelBuffer* target, CountRowSink* sink) {
    ensure_x87_extended_precision();
    const PassPlan& p = plan_;
    Scratch& s = scratch_[thread];
    const int rep = p.unit_row[unit];
    const double ci = view_.y_coords[rep];
    const int limit = view_.max_iterations;
    std::uint16_t* counts;
    if (options_.shortcuts) {
        counts =
            counts_.get() + static_cast<std::size_t>(rep) * static_cast<std::size_t>(view_.width);
        if (row_stamp_[rep] != run_stamp_) {
            std::fill(counts, counts + view_.width, kUnknown);
            row_stamp_[rep] = run_stamp_;
        }
    } else {
        std::fill(s.row.begin(), s.row.end(), kUnknown);
        counts = s.row.data();
    }

    // Count the samples this row still lacks.
    const bool interior_row = options_.shortcuts && std::fabs(ci) <= kInteriorMaxAbsY;
    const double ci2 = ci * ci;
    int pending = 0;
    // A row that far from the real axis escapes at once everywhere (adding cr^2 >= 0 cannot
    // bring the sum back below the bound, and a NaN cr escapes at once in the kernel too).
    if (options_.shortcuts && ci2 >= kSureEscape2) {
        std::fill(counts, counts + view_.width, std::uint16_t{0});
    } else {
        for (const int c : p.distinct) {
            if (counts[c] != kUnknown) {
                continue;
            }
            const double cr = view_.x_coords[c];
            if (options_.shortcuts && cr * cr + ci2 >= kSureEscape2) {
                counts[c] = 0;
                continue;
            }
            if (interior_row && cr >= kInteriorMinX && cr <= kInteriorMaxX &&
                in_cardioid_or_bulb(cr, ci)) {
                counts[c] = static_cast<std::uint16_t>(limit);
                continue;
            }
            s.cr[pending] = cr;
            s.column[pending] = c;
            ++pending;
        }
    }
    escape_counts(options_.kernel, s.cr.data(), pending, ci, limit, s.counts.data());
    for (int n = 0; n < pending; ++n) {
        counts[s.column[n]] = s.counts[n];
    }

    const int* const rows_begin = p.members.data() + p.member_begin[unit];
    const int* const rows_end = p.members.data() + p.member_begin[unit + 1];
    if (sink != nullptr) {
        for (const int* row = rows_begin; row != rows_end; ++row) {
            sink->row_done(*row, counts, col_rep_.data());
        }
        return;
    }
    // Paint every row of the unit (pixel row by pixel row, each block clipped to the target
    // once); only then report them, so that the unit is all done when a hook looks at it.
    const PassGeometry g = p.geometry;
    const int target_width = target->width();
    for (const int* row = rows_begin; row != rows_end; ++row) {
        const int i = *row;
        const int y_end = std::min(i - g.offset + g.block, target->height());
        for (int y = std::max(i - g.offset, 0); y < y_end; ++y) {
            std::atomic<TColor>* const line = target->row(y);
            for (const int j : p.columns) {
                const TColor colour = view_.colors[counts[col_rep_[j]]];
                const int x_end = std::min(j - g.offset + g.block, target_width);
                for (int x = std::max(j - g.offset, 0); x < x_end; ++x) {
                    line[x].store(colour, std::memory_order_relaxed);
                }
            }
        }
        target->rows_changed(i - g.offset, i - g.offset + g.block);
    }
    if (view_.row_done) {
        for (const int* row = rows_begin; row != rows_end; ++row) {
            view_.row_done(*row);
        }
    }
}

void RenderEngine::run_pass(PassKind kind, PixelBuffer& target,
                            const std::atomic<bool>& terminated) {
    plan_pass(kind);
    run_plan(&target, nullptr, terminated);
}

void RenderEngine::run_full_pass(CountRowSink& sink, const std::atomic<bool>& terminated) {
    plan_pass(PassKind::Full);
    run_plan(nullptr, &sink, terminated);
}

void RenderEngine::run_plan(PixelBuffer* target, CountRowSink* sink,
                            const std::atomic<bool>& terminated) {
    const std::function<bool()> stop = [&terminated] {
        return terminated.load(std::memory_order_relaxed);
    };
    const std::function<void(int, unsigned)> body = [this, target, sink](int unit,
                                                                         unsigned thread) {
        render_unit(unit, thread, target, sink);
    };
    pool_.run(static_cast<int>(plan_.unit_row.size()), stop, body);
}

}  // namespace vortelle
