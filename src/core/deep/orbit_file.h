#pragma once
// A reference orbit in a file, shared by every view at one centre: a sequence of keyframes drawn
// by many processes, or on many machines that see one folder, computes the MPFR orbit once.
//
// The file (native byte order; one that another byte order wrote is refused):
//   offset 0   "VRTORBIT", version (u32), a byte-order mark (u32 0x01020304)
//          16  checksum (u64): orbit_hash() of the whole file with these 8 bytes zero
//          24  file size (u64), MPFR precision (i64), limit the orbit was iterated to (i64),
//              its length (i64: Z_0 .. Z_length are kept; below the limit where the centre
//              escaped), the number types present (u32, a set of OrbitType bits), flags (u32,
//              bit 0: the centre escaped), the lengths of Re's and Im's text (u32 each), the
//              payload's offset (u64), the size of one value of each type (u32 x 4)
//          96  the centre's Re and Im as decimal text that reads back to the same value at the
//              precision
//   then, from the payload offset, for each type present in the order double, long double,
//   quad, wide: re, im and circle (see ReferenceOrbit), length + 1 values each, every array on
//   a 64-byte boundary.
// Every type is rounded from the quad orbit (itself from MPFR as ReferenceOrbit<Quad> rounds
// it): long double as the engine rounds it for its recounts, the others off by no more than a
// rounding of a value within 2^-113 of a halfway point, which the counts never meet.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/errors.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_view.h"
#include "core/deep/mp_real.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {

// The number types a file may hold, as bits of a set.
enum OrbitType : std::uint32_t {
    kOrbitDouble = 1,
    kOrbitLongDouble = 2,
    kOrbitQuad = 4,
    kOrbitWide = 8,
};

template <class T>
constexpr OrbitType orbit_type_of() noexcept;
template <>
constexpr OrbitType orbit_type_of<double>() noexcept {
    return kOrbitDouble;
}
template <>
constexpr OrbitType orbit_type_of<long double>() noexcept {
    return kOrbitLongDouble;
}
template <>
constexpr OrbitType orbit_type_of<Quad>() noexcept {
    return kOrbitQuad;
}
template <>
constexpr OrbitType orbit_type_of<WideFloat>() noexcept {
    return kOrbitWide;
}

// "double, long double and quad": the names of a set of types, for messages.
std::string orbit_type_names(std::uint32_t types);

// What a sequence needs of its orbit.
struct OrbitNeeds {
    MpReal cr, ci;  // the centre, at `precision` bits
    long precision = 0;
    std::int64_t limit = 0;   // the largest iteration limit of the views
    std::uint32_t types = 0;  // OrbitType bits
};

// Why a file cannot serve: damaged ("bad checksum", "short") or foreign ("another centre").
class OrbitFileError : public VortelleError {
  public:
    using VortelleError::VortelleError;
};

// The file's own 64-bit hash: four lanes of multiply and shift over 8-byte words, then the tail
// and the length. Fed in pieces of any size; the same bytes give the same value however cut.
class OrbitHash {
  public:
    void add(const void* data, std::size_t size) noexcept;
    std::uint64_t value() const noexcept;

  private:
    void block(const unsigned char* p) noexcept;
    std::uint64_t lanes_[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u,
                               0x082EFA98EC4E6C89u};
    unsigned char pending_[32] = {};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

std::uint64_t orbit_hash(const void* data, std::size_t size) noexcept;

// A file mapped read-only. The arrays stay where the mapping puts them; an orbit lent from it
// keeps the mapping alive.
class OrbitFile : public std::enable_shared_from_this<OrbitFile> {
  public:
    // Maps the file and checks it whole, then against `needs`. Raises OrbitFileError with the
    // reason; a missing file is "missing".
    static std::shared_ptr<const OrbitFile> open(const std::string& path, const OrbitNeeds& needs);
    ~OrbitFile();
    OrbitFile(const OrbitFile&) = delete;
    OrbitFile& operator=(const OrbitFile&) = delete;

    const MpReal& cr() const noexcept { return cr_; }
    const MpReal& ci() const noexcept { return ci_; }
    long precision() const noexcept { return precision_; }
    std::int64_t limit() const noexcept { return limit_; }
    std::int64_t length() const noexcept { return length_; }
    std::uint32_t types() const noexcept { return types_; }

    // Whether it holds the orbit in T as far as `max_n` needs it.
    template <class T>
    bool serves(std::int64_t max_n) const noexcept {
        return (types_ & orbit_type_of<T>()) != 0 && (escaped_ || limit_ >= max_n);
    }
    // Lends its T arrays to `orbit` (serves() must hold), as a fresh orbit to max_n would be.
    template <class T>
    void lend(ReferenceOrbit<T>& orbit, std::int64_t max_n) const {
        const std::size_t base = offset_of(orbit_type_of<T>());
        const std::size_t n = static_cast<std::size_t>(length_) + 1;
        const std::size_t stride = array_bytes(n * sizeof(T));
        const auto* bytes = static_cast<const unsigned char*>(map_) + base;
        orbit.adopt(reinterpret_cast<const T*>(bytes), reinterpret_cast<const T*>(bytes + stride),
                    reinterpret_cast<const T*>(bytes + 2 * stride),
                    std::min<std::int64_t>(length_, max_n), shared_from_this());
    }

    // An array's bytes padded to the next 64-byte boundary.
    static std::size_t array_bytes(std::size_t bytes) noexcept { return (bytes + 63) / 64 * 64; }

  private:
    // Made by open() alone.
    struct Key {
        explicit Key() = default;
    };

  public:
    explicit OrbitFile(Key /*unused*/) {}

  private:
    std::size_t offset_of(OrbitType type) const noexcept;
    void check(std::size_t size);

    void* map_ = nullptr;
    std::size_t size_ = 0;
    MpReal cr_, ci_;
    long precision_ = 0;
    std::int64_t limit_ = 0;
    std::int64_t length_ = 0;
    std::uint32_t types_ = 0;
    bool escaped_ = false;
    std::size_t payload_ = 0;
};

// Whether the file's orbit can be the reference of a view's grid: as precise as the grid's own,
// and its centre within a pixel of the grid's.
bool orbit_serves(const PixelGrid& grid, const OrbitFile& orbit);

// The grid with the file's centre as its reference: the pixels stay where they are, their
// offsets taken against that centre instead.
void rebase_grid(PixelGrid& grid, const DeepView& view, const OrbitFile& orbit);

// Computes the orbit that `needs` asks for and writes it to `path`, under a hidden name renamed
// into place when complete. False, with nothing written, when `terminated` stopped it. Raises
// OutputError when the file cannot be written.
bool write_orbit_file(const std::string& path, const OrbitNeeds& needs,
                      const std::atomic<bool>& terminated, const FractionReport& report);

// The same from an orbit computed already (complete, at needs' centre): for tests.
void write_orbit_file(const std::string& path, const OrbitNeeds& needs,
                      const ReferenceOrbit<Quad>& quad);

}  // namespace vortelle
