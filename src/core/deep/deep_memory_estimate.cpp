// The deep engine's memory estimate, which the guard reads before any work: what the orbits, the
// skip tables and the recounts of a view will hold at most.
#include "core/deep/deep_engine.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/common/memory_limits.h"
#include "core/deep/bla_table.h"
#include "core/deep/double_double.h"
#include "core/deep/orbit_file.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {

namespace {

// The pixels' own orbit and tables in T: SkipTables::Automatic takes the quadratic ones alone in
// double, both elsewhere.
template <class T>
std::uint64_t own_bytes(std::int64_t steps, SkipTables tables) {
    if (tables == SkipTables::Automatic) {
        tables = std::is_same_v<T, double> ? SkipTables::Quadratic : SkipTables::Both;
    }
    std::uint64_t bytes = ReferenceOrbit<T>::bytes_for(steps);
    if (tables == SkipTables::Bilinear || tables == SkipTables::Both) {
        bytes += BlaTable<T>::bytes_for(steps);
    }
    if (tables == SkipTables::Quadratic || tables == SkipTables::Both) {
        bytes += QuadraticTable<T>::bytes_for(steps);
    }
    return bytes;
}

// The orbit, the tables and the recounts' share of a view in `number`.
std::uint64_t orbit_bytes(DeepNumber number, std::int64_t steps, std::uint32_t max_iterations,
                          std::int64_t spacing_exponent, const DeepOptions& options) {
    std::uint64_t bytes = 0;
    switch (number) {
        case DeepNumber::Double:
            bytes = own_bytes<double>(steps, options.tables);
            break;
        case DeepNumber::LongDouble:
            bytes = own_bytes<long double>(steps, options.tables);
            break;
        case DeepNumber::Wide:
            bytes = own_bytes<WideFloat>(steps, options.tables);
            break;
    }
    // Where pixels keep their bound, the quad orbit their own is rounded from and the final
    // recount's orbit and tables: double-double's (one kind of table) where it serves, else
    // quad's (quadratic alone); double's recount in long double between, with an orbit and
    // tables of its own.
    if ((DeepEngine::orbit_types(number, max_iterations, options) & kOrbitQuad) != 0) {
        bytes += ReferenceOrbit<Quad>::bytes_for(steps);
        if (double_double_serves(spacing_exponent)) {
            bytes += own_bytes<DoubleDouble>(steps, double_double_quadratic(spacing_exponent)
                                                        ? SkipTables::Quadratic
                                                        : SkipTables::Bilinear);
        } else {
            bytes += QuadraticTable<Quad>::bytes_for(steps);
        }
        if (number == DeepNumber::Double) {
            bytes += own_bytes<long double>(steps, SkipTables::Both);
        }
    }
    return bytes;
}

}  // namespace

std::uint64_t DeepEngine::bytes_for(int width, int height, std::uint32_t max_iterations,
                                    std::int64_t spacing_exponent, const DeepOptions& options) {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::int64_t steps = max_iterations;
    const DeepNumber chosen = choose_deep_number(spacing_exponent);
    std::uint64_t orbit = orbit_bytes(chosen, steps, max_iterations, spacing_exponent, options);
    // A forced type falls back to the chosen one where it cannot represent the view.
    if (options.number && *options.number != chosen) {
        orbit = std::max(
            orbit, orbit_bytes(*options.number, steps, max_iterations, spacing_exponent, options));
    }
    // A growing vector may hold half as much again while it moves.
    // Per pixel its count, four floats (smooth count, phase and the distance estimate) and
    // whether it is proven interior.
    return orbit + orbit / 2 +
           pixels * (sizeof(std::uint32_t) + 4 * sizeof(float) + sizeof(std::uint8_t));
}

std::optional<std::string> DeepEngine::memory_refusal(const std::string& what, const DeepView& view,
                                                      int width, int height,
                                                      std::uint32_t max_iterations,
                                                      std::uint64_t extra,
                                                      const DeepOptions& options) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;  // no pixel spacing to work out, and nothing to hold
    }
    const PixelGrid grid = view.grid(width, height);
    return memory_shortfall(
        what, bytes_for(width, height, max_iterations, grid.spacing_exponent, options) + extra);
}

}  // namespace vortelle
