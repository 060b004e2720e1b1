// The shared reference orbit's file: each number type read back exactly as the engine rounds
// its own orbit, a damaged or foreign file refused with its reason, and the engine drawing from
// the file the counts it draws from its own orbit.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/orbit_file.h"
#include "core/deep/reference_orbit.h"
#include "core/view/render_session.h"
#include "file_fixture.h"

namespace vortelle {
namespace {

constexpr std::uint32_t kAll = kOrbitDouble | kOrbitLongDouble | kOrbitQuad | kOrbitWide;

OrbitNeeds needs_at(const char* re, const char* im, long bits, std::int64_t limit,
                    std::uint32_t types = kAll) {
    OrbitNeeds n;
    n.cr = MpReal(bits);
    n.ci = MpReal(bits);
    n.cr.set_decimal(re);
    n.ci.set_decimal(im);
    n.precision = bits;
    n.limit = limit;
    n.types = types;
    return n;
}

std::string write_for(const test::TempDir& dir, const OrbitNeeds& needs) {
    const std::string path = dir.path("orbit.vro");
    const std::atomic<bool> stop{false};
    EXPECT_TRUE(write_orbit_file(path, needs, stop, {}));
    return path;
}

// The bytes a value holds (x87 long double: 10 of its 16).
template <class T>
bool same_value(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, WideFloat>) {
        return a.mantissa() == b.mantissa() && a.exponent() == b.exponent();
    } else {
        return std::memcmp(&a, &b, std::is_same_v<T, long double> ? 10 : sizeof(T)) == 0;
    }
}

// The lent orbit against `fresh`, every value of every array.
template <class T>
void expect_same_orbit(const ReferenceOrbit<T>& lent, const ReferenceOrbit<T>& fresh,
                       const char* what) {
    ASSERT_TRUE(lent.complete()) << what;
    ASSERT_EQ(lent.length(), fresh.length()) << what;
    for (std::int64_t n = 0; n <= fresh.length(); ++n) {
        ASSERT_TRUE(same_value(lent.re()[n], fresh.re()[n])) << what << " re at " << n;
        ASSERT_TRUE(same_value(lent.im()[n], fresh.im()[n])) << what << " im at " << n;
        ASSERT_TRUE(same_value(lent.circle()[n], fresh.circle()[n])) << what << " circle at " << n;
    }
}

template <class T>
void expect_type(const OrbitFile& file, const OrbitNeeds& needs, std::int64_t max_n,
                 const char* what) {
    ASSERT_TRUE(file.serves<T>(max_n)) << what;
    ReferenceOrbit<T> lent;
    file.lend(lent, max_n);
    ReferenceOrbit<T> fresh;
    const std::atomic<bool> stop{false};
    fresh.compute(needs.cr, needs.ci, max_n, stop, {});
    expect_same_orbit(lent, fresh, what);
}

struct CentreCase {
    const char* name;
    const char* re;
    const char* im;
    long bits;
    std::int64_t limit;
    bool escapes;
};

// Inside the main cardioid (a long orbit that settles), and just right of its cusp (hundreds of
// slow steps, then out through the circle |z| = 2, where the circle array is exact).
const CentreCase kCentres[] = {
    {"Cardioid", "-0.1000000000000000000000000000000007", "0.2000000000000000000000000013", 192,
     5000, false},
    {"Cusp", "0.2501000000000000000000000000000000000001", "0.0000000000000000000000003", 256, 5000,
     true},
};

class OrbitFileRoundTrip : public testing::TestWithParam<CentreCase> {};

// Each type as ReferenceOrbit<T>::compute gives it, and the long double also as the engine
// rounds it from the quad orbit for its recounts; a shorter limit reads the prefix.
TEST_P(OrbitFileRoundTrip, EveryTypeAsTheEngineRoundsIt) {
    const CentreCase& c = GetParam();
    const test::TempDir dir;
    const OrbitNeeds needs = needs_at(c.re, c.im, c.bits, c.limit);
    const auto file = OrbitFile::open(write_for(dir, needs), needs);
    EXPECT_EQ(file->types(), kAll);
    EXPECT_EQ(file->precision(), c.bits);
    EXPECT_EQ(MpReal::compare(file->cr(), needs.cr), 0);
    EXPECT_EQ(MpReal::compare(file->ci(), needs.ci), 0);
    EXPECT_EQ(file->length() < c.limit, c.escapes);
    for (const std::int64_t max_n : {c.limit, c.limit / 17}) {
        expect_type<double>(*file, needs, max_n, "double");
        expect_type<long double>(*file, needs, max_n, "long double");
        expect_type<Quad>(*file, needs, max_n, "quad");
        expect_type<WideFloat>(*file, needs, max_n, "wide");
    }
    ReferenceOrbit<Quad> quad;
    const std::atomic<bool> stop{false};
    quad.compute(needs.cr, needs.ci, c.limit, stop, {});
    ReferenceOrbit<long double> rounded;
    rounded.round_from(quad);
    ReferenceOrbit<long double> lent;
    file->lend(lent, c.limit);
    expect_same_orbit(lent, rounded, "long double from quad");
    // An escaped orbit is whole: it serves any limit.
    EXPECT_EQ(file->serves<double>(c.limit * 10), c.escapes);
}

INSTANTIATE_TEST_SUITE_P(Centres, OrbitFileRoundTrip, testing::ValuesIn(kCentres),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrbitFile, KeepsOnlyTheTypesAskedFor) {
    const test::TempDir dir;
    const OrbitNeeds needs = needs_at("-0.1", "0.2", 128, 300, kOrbitDouble | kOrbitWide);
    const auto file = OrbitFile::open(write_for(dir, needs), needs);
    EXPECT_EQ(file->types(), kOrbitDouble | kOrbitWide);
    EXPECT_FALSE(file->serves<long double>(300));
    EXPECT_FALSE(file->serves<Quad>(300));
    expect_type<WideFloat>(*file, needs, 300, "wide after double");
}

TEST(OrbitHash, PiecesOfAnySizeGiveTheWholeValue) {
    std::vector<unsigned char> bytes(1000);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<unsigned char>(k * 131 + 7);
    }
    const std::uint64_t whole = orbit_hash(bytes.data(), bytes.size());
    for (const std::size_t piece : {1u, 7u, 31u, 32u, 33u, 999u}) {
        OrbitHash h;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            h.add(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        EXPECT_EQ(h.value(), whole) << "pieces of " << piece;
    }
    // The length counts: trailing zero bytes are not nothing.
    bytes.push_back(0);
    EXPECT_NE(orbit_hash(bytes.data(), bytes.size()), whole);
}

std::string refusal(const std::string& path, const OrbitNeeds& needs) {
    try {
        OrbitFile::open(path, needs);
    } catch (const OrbitFileError& e) {
        return e.what();
    }
    return "accepted";
}

struct DamageCase {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* reason;
};

const DamageCase kDamage[] = {
    {"PayloadByteFlipped", [](std::string& b) { b[b.size() - 100] ^= 0x10; }, "bad checksum"},
    {"CentreTextFlipped", [](std::string& b) { b[100] ^= 0x01; }, "bad checksum"},
    {"LastByteCut", [](std::string& b) { b.pop_back(); }, "short"},
    {"HeaderCut", [](std::string& b) { b.resize(40); }, "short"},
    {"ByteAdded", [](std::string& b) { b.push_back('\0'); }, "longer than its header says"},
    {"WrongMagic", [](std::string& b) { b[0] = 'X'; }, "wrong magic"},
    {"Empty", [](std::string& b) { b.clear(); }, "short"},
};

class OrbitFileDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(OrbitFileDamage, IsRefusedWithItsReason) {
    const test::TempDir dir;
    const OrbitNeeds needs = needs_at("-0.1", "0.2", 128, 300);
    std::string bytes = test::TempDir::read_all(write_for(dir, needs));
    ASSERT_EQ(refusal(dir.path("orbit.vro"), needs), "accepted");
    GetParam().damage(bytes);
    const std::string path = dir.write("damaged.vro", bytes);
    EXPECT_NE(refusal(path, needs).find(GetParam().reason), std::string::npos)
        << refusal(path, needs);
}

INSTANTIATE_TEST_SUITE_P(Damage, OrbitFileDamage, testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrbitFile, ForeignFilesAreRefused) {
    // A centre of few bits: the same value at every precision.
    const test::TempDir dir;
    const OrbitNeeds needs = needs_at("-0.125", "0.25", 128, 300, kOrbitDouble | kOrbitLongDouble);
    const std::string path = write_for(dir, needs);
    const struct {
        OrbitNeeds asked;
        const char* reason;
    } cases[] = {
        {needs_at("-0.125", "0.2500001", 128, 300, kOrbitDouble), "another centre"},
        {needs_at("-0.125", "0.25", 192, 300, kOrbitDouble), "below the 192 needed"},
        {needs_at("-0.125", "0.25", 128, 301, kOrbitDouble), "too short"},
        {needs_at("-0.125", "0.25", 128, 300, kOrbitDouble | kOrbitWide), "no orbit in wide"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(refusal(path, c.asked).find(c.reason), std::string::npos)
            << c.reason << ": " << refusal(path, c.asked);
    }
    // Less than it holds serves.
    EXPECT_EQ(refusal(path, needs_at("-0.125", "0.25", 64, 200, kOrbitLongDouble)), "accepted");
    EXPECT_NE(refusal(dir.path("none.vro"), needs).find("missing"), std::string::npos);
}

std::vector<std::uint32_t> counts_of(DeepEngine& engine, const DeepView& view, int w, int h,
                                     std::uint32_t n) {
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, w, h, n, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    return {engine.counts(), engine.counts() + static_cast<std::size_t>(w) * h};
}

// The engine with the file's orbit draws what it draws with its own: at the file's own view and
// at a shallower one about the same centre, whose own reference is rounded coarser.
TEST(OrbitFile, EngineDrawsTheSameCountsFromTheFile) {
    const char* re = "-0.7436438870371587522";
    const char* im = "0.1318259042053988";
    constexpr int kW = 48, kH = 27;
    constexpr std::uint32_t kN = 3000;
    const DeepView deepest = DeepView::from_centre(re, im, "1e12", kW, kH);
    const PixelGrid grid = deepest.grid(kW, kH);
    OrbitNeeds needs;
    needs.cr = grid.cr;
    needs.ci = grid.ci;
    needs.precision = grid.precision;
    needs.limit = kN;
    needs.types = kOrbitDouble;
    const test::TempDir dir;
    const auto file = OrbitFile::open(write_for(dir, needs), needs);
    for (const char* zoom : {"1e12", "3.90625e9", "1e4"}) {
        const DeepView view = DeepView::from_centre(re, im, zoom, kW, kH);
        DeepEngine own;
        const std::vector<std::uint32_t> expected = counts_of(own, view, kW, kH, kN);
        DeepEngine shared;
        shared.use_orbit(file);
        EXPECT_EQ(counts_of(shared, view, kW, kH, kN), expected) << zoom;
        EXPECT_GT(own.orbit_steps_iterated(), 0) << zoom;
        EXPECT_EQ(shared.orbit_steps_iterated(), 0) << zoom << ": the file's orbit, not its own";
    }
}

}  // namespace
}  // namespace vortelle
