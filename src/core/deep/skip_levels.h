#pragma once
// The lookup shared by the deep engine's skip tables. Level k holds runs of 2^(k+1) steps of the
// reference orbit starting at m = 1 + j 2^(k+1), each valid while the pixel's |d| stays below
// its radius; a level is merged pairwise from the one below. A pixel at index m takes the
// longest valid run with one lookup per level.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/common/split_over_threads.h"
#include "core/deep/deep_number.h"

namespace vortelle {

template <class Step, class T>
class SkipLevels {
  public:
    // first: the runs of 2 steps from m = 1, 3, 5, ...; merge(x, y): x then y. Levels stop where
    // no entry is valid any more. When `terminated` is set the levels are left empty.
    template <class Merge>
    void build(std::vector<Step> first, const Merge& merge,
               const std::atomic<bool>* terminated = nullptr, unsigned threads = 1) {
        levels_.clear();
        radii_.clear();
        std::vector<Step> level = std::move(first);
        while (!level.empty()) {
            const bool any_valid = std::any_of(level.begin(), level.end(),
                                               [](const Step& s) { return T(0) < s.radius; });
            if (!any_valid) {
                break;
            }
            std::vector<Step> next(level.size() / 2);
            split_over_threads(next.size(), threads, [&](std::size_t begin, std::size_t end) {
                for (std::size_t j = begin; j < end; ++j) {
                    if (j % kPoll == 0 && stopped(terminated)) {
                        return;
                    }
                    next[j] = merge(level[2 * j], level[2 * j + 1]);
                }
            });
            if (stopped(terminated)) {
                levels_.clear();
                return;
            }
            levels_.push_back(std::move(level));
            level = std::move(next);
        }
        for (const std::vector<Step>& entries : levels_) {
            std::vector<T>& radii = radii_.emplace_back();
            radii.reserve(entries.size());
            for (const Step& e : entries) {
                radii.push_back(e.radius);
            }
        }
    }

    // The longest run from index m (m >= 1) valid for |d| <= d_bound (an upper bound of |d|),
    // at most max_steps long; null when none of at least 2 steps is. steps gets its length.
    const Step* find(std::int64_t m, T d_bound, std::int64_t max_steps,
                     std::int64_t& steps) const noexcept {
        const std::uint64_t offset = static_cast<std::uint64_t>(m - 1);
        if ((offset & 1) != 0 || levels_.empty() || max_steps < 2) {
            return nullptr;
        }
        // A run's radius is at most that of its first two steps: where those fail, all do.
        const std::vector<T>& pairs = radii_[0];
        const std::uint64_t first = offset >> 1;
        if (first >= pairs.size() || !(d_bound < pairs[first])) {
            return nullptr;
        }
        int level = levels() - 1;
        if (offset != 0) {
            level = std::min(level, std::countr_zero(offset) - 1);
        }
        for (; level > 0; --level) {
            const std::int64_t length = std::int64_t{2} << level;
            if (length > max_steps) {
                continue;
            }
            const std::vector<T>& radii = radii_[static_cast<std::size_t>(level)];
            const std::uint64_t j = offset >> (level + 1);
            if (j >= radii.size()) {
                continue;
            }
            if (d_bound < radii[j]) {
                steps = length;
                return &levels_[static_cast<std::size_t>(level)][j];
            }
        }
        steps = 2;
        return &levels_[0][first];
    }

    int levels() const noexcept { return static_cast<int>(levels_.size()); }
    // How often a build polls its stop flag, in entries.
    static constexpr std::size_t kPoll = 4096;
    static bool stopped(const std::atomic<bool>* terminated) noexcept {
        return terminated != nullptr && terminated->load(std::memory_order_relaxed);
    }
    // Entries of every level over an orbit of that many steps, at most, and their bytes.
    static std::uint64_t bytes_for(std::int64_t steps) noexcept {
        return static_cast<std::uint64_t>(steps) * (sizeof(Step) + sizeof(T));
    }
    // Each level's entries, for tests that check them against plain steps.
    const std::vector<Step>& level(int k) const { return levels_[static_cast<std::size_t>(k)]; }

  private:
    std::vector<std::vector<Step>> levels_;
    // Their radii again, packed: a lookup tries several levels and uses at most one entry, so
    // the tries touch a few cache lines instead of one per level.
    std::vector<std::vector<T>> radii_;
};

// What the bilinear and the quadratic tables share: their levels and the lookup; each adds the
// build that makes its kind of entry.
template <class Step, class T>
class SkipTable {
  public:
    const Step* find(std::int64_t m, T d_bound, std::int64_t max_steps,
                     std::int64_t& steps) const noexcept {
        return levels_.find(m, d_bound, max_steps, steps);
    }
    int levels() const noexcept { return levels_.levels(); }
    const SkipLevels<Step, T>& entries() const noexcept { return levels_; }
    static std::uint64_t bytes_for(std::int64_t steps) noexcept {
        return SkipLevels<Step, T>::bytes_for(steps);
    }

  protected:
    SkipLevels<Step, T> levels_;
};

// A merged entry whose terms left the type's range is never used (all zero, radius 0 included);
// so neither is any merged from it.
template <class Step, class... Terms>
Step usable_or_never(const Step& entry, const Terms&... terms) noexcept {
    return (finite_of(terms) && ...) ? entry : Step{};
}

}  // namespace vortelle
