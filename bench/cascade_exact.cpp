// Every pixel of a deep picture against its direct MPFR count, and how many pixels each wider
// type counted again: the check that the cascade of number types keeps every count exact, and
// its share of the work.
//   cascade_exact LOCATION_FILE [ZOOM [LIMIT [WIDTH HEIGHT]]]
// ZOOM and LIMIT replace the file's (the same centre at another depth); 160 x 90 by default.
// Every pixel keeps its bound (Recount::Always), unless CASCADE_NEVER is set in the environment:
// then no pixel keeps a bound nor is counted again; CASCADE_DEFAULT gives the engine's default
// (Recount::Automatic). CASCADE_QEPS (a number, e.g. 0x1p-50) replaces the quadratic tables'
// epsilon, CASCADE_TABLES (none, bilinear, quadratic, both) the tables. With
// CASCADE_SHARES, no direct counts: the shares and the time alone.
// CASCADE_AGAINST=FILE.npy (counts as
// vortelle-render --counts writes them, of the same view and size, from another build) counts
// directly only the pixels whose count differs from the file's and prints both against it.
// Prints the wrong pixels (at most 40 listed), the largest difference, the pixels recounted in
// long double and in the final type (double-double where the view lies in its range, else quad)
// and, where that type cannot vouch for them either, directly in MPFR, and the render's seconds
// (the direct counts not included).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/double_double.h"

namespace {

using namespace vortelle;

// The value after "Key:" in a location file.
std::string key_of(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::string v = line.substr(key.size() + 1);
            v.erase(0, v.find_first_not_of(' '));
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) {
                v.pop_back();
            }
            return v;
        }
    }
    return {};
}

// The counts of a row-major H x W <u4 NumPy file; empty where it is not one of `pixels` counts.
std::vector<std::uint32_t> npy_counts(const std::string& path, std::size_t pixels) {
    std::ifstream in(path, std::ios::binary);
    char head[10] = {};
    in.read(head, sizeof head);
    const auto header = static_cast<std::size_t>(static_cast<unsigned char>(head[8]) |
                                                 (static_cast<unsigned char>(head[9]) << 8));
    in.seekg(static_cast<std::streamoff>(10 + header));
    std::vector<std::uint32_t> out(pixels);
    in.read(reinterpret_cast<char*>(out.data()),
            static_cast<std::streamsize>(pixels * sizeof(std::uint32_t)));
    return in ? out : std::vector<std::uint32_t>{};
}

// Direct counts of the pixels where `counts` and `other` differ, as samples of `counts`; each
// is printed with the other's count too.
std::vector<VerifySample> differing_direct(const DeepView& view, int w, int h,
                                           const std::uint32_t* counts,
                                           const std::vector<std::uint32_t>& other,
                                           std::uint32_t limit, const std::atomic<bool>& stop) {
    std::vector<VerifySample> out;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(j);
            if (counts[k] != other[k]) {
                out.push_back({j, i, counts[k], other[k]});
            }
        }
    }
    std::vector<std::uint32_t> others(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        others[k] = out[k].direct;
    }
    count_directly(view, w, h, limit, out, 6, stop);
    int other_right = 0, this_right = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        this_right += out[k].picture == out[k].direct ? 1 : 0;
        other_right += others[k] == out[k].direct ? 1 : 0;
    }
    std::printf("%zu pixels differ from the file's: this build right on %d, the file's on %d\n",
                out.size(), this_right, other_right);
    return out;
}

SkipTables table_choice(const std::string& name) {
    if (name == "none") {
        return SkipTables::None;
    }
    if (name == "bilinear") {
        return SkipTables::Bilinear;
    }
    if (name == "quadratic") {
        return SkipTables::Quadratic;
    }
    return name == "both" ? SkipTables::Both : SkipTables::Automatic;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cascade_exact LOCATION_FILE [ZOOM [LIMIT [W H]]]\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string zoom = argc > 2 ? argv[2] : key_of(file, "Zoom");
    const auto limit = static_cast<std::uint32_t>(
        std::strtoul(argc > 3 ? argv[3] : key_of(file, "Iterations").c_str(), nullptr, 10));
    const int w = argc > 5 ? std::atoi(argv[4]) : 160;
    const int h = argc > 5 ? std::atoi(argv[5]) : 90;
    const DeepView view = DeepView::from_centre(key_of(file, "Re"), key_of(file, "Im"), zoom, w, h);
    std::atomic<bool> stop{false};
    DeepOptions options;
    options.threads = 6;  // a shared machine
    options.recount = std::getenv("CASCADE_NEVER") != nullptr     ? Recount::Never
                      : std::getenv("CASCADE_DEFAULT") != nullptr ? Recount::Automatic
                                                                  : Recount::Always;
    if (const char* eps = std::getenv("CASCADE_QEPS"); eps != nullptr) {
        options.quadratic_epsilon = std::strtod(eps, nullptr);
    }
    if (const char* tables = std::getenv("CASCADE_TABLES"); tables != nullptr) {
        options.tables = table_choice(tables);
    }
    DeepEngine engine{options};
    const auto start = std::chrono::steady_clock::now();
    if (!engine.prepare(view, w, h, limit, stop, {})) {
        return 1;
    }
    engine.run_pass(PassKind::Full, stop, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* against = std::getenv("CASCADE_AGAINST");
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const std::vector<std::uint32_t> other =
        against != nullptr ? npy_counts(against, pixels) : std::vector<std::uint32_t>{};
    if (against != nullptr && other.empty()) {
        std::fprintf(stderr, "cannot read %zu counts from %s\n", pixels, against);
        return 2;
    }
    const std::vector<VerifySample> checked =
        against != nullptr ? differing_direct(view, w, h, engine.counts(), other, limit, stop)
        : std::getenv("CASCADE_SHARES") != nullptr
            ? std::vector<VerifySample>{}
            : verify_counts(view, w, h, engine.counts(), limit, w * h, 1, 6, stop);
    int wrong = 0;
    std::int64_t worst = 0;
    for (const VerifySample& s : checked) {
        if (s.picture == s.direct) {
            continue;
        }
        const std::int64_t diff = static_cast<std::int64_t>(s.picture) - s.direct;
        worst = std::max(worst, diff < 0 ? -diff : diff);
        if (++wrong <= 40) {
            std::printf("  wrong %d,%d picture %u direct %u\n", s.x, s.y, s.picture, s.direct);
        }
    }
    std::printf(
        "zoom %s limit %u %dx%d type %s: %d of %zu wrong (worst %lld); recounted %lld in "
        "long double, %lld in %s, %lld directly in MPFR; %.2f s on %u threads\n",
        zoom.c_str(), limit, w, h, std::string(deep_number_name(engine.number())).c_str(), wrong,
        checked.size(), static_cast<long long>(worst),
        static_cast<long long>(engine.recounted_long_double_pixels()),
        static_cast<long long>(engine.recounted_pixels()),
        double_double_serves(view.grid(w, h).spacing_exponent) ? "double-double" : "quad",
        static_cast<long long>(engine.counted_directly()), seconds, engine.threads());
    return wrong == 0 ? 0 : 1;
}
