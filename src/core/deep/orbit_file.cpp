/*
 * Stores a reference orbit on disk and serves it back as a read-only memory mapping. Writing
 * computes the orbit in quad, then emits a header, the centre as decimal text and three padded
 * arrays per requested number type, hashing every byte on the way and patching the checksum in at
 * the end. Opening maps the file, lets check() prove header, size and checksum before any field is
 * used, and then compares the centre, precision, length and types with what the caller needs.
 * Writer and reader share the layout through kTypeOrder and array_bytes, so the two sides must
 * change together. The last functions decide whether a grid can use an orbit and move the grid
 * onto its centre.
 */
#include "core/deep/orbit_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/files/output_file.h"

namespace vortelle {

namespace {

constexpr char kMagic[8] = {'V', 'R', 'T', 'O', 'R', 'B', 'I', 'T'};
// check() accepts this number alone, so any change to the header, the array order or the hash
// needs a new one.
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kByteOrder = 0x01020304u;
constexpr std::uint32_t kEscaped = 1;
constexpr std::uint32_t kAllTypes = kOrbitDouble | kOrbitLongDouble | kOrbitQuad | kOrbitWide;
// The order of the types in the payload. kValueSizes and the names in orbit_type_names are indexed
// alike, and the sequence of puts in write_file has to follow it, because offset_of finds an array
// by adding up the types before it.
constexpr OrbitType kTypeOrder[4] = {kOrbitDouble, kOrbitLongDouble, kOrbitQuad, kOrbitWide};
constexpr std::uint32_t kValueSizes[4] = {sizeof(double), sizeof(long double), sizeof(Quad),
                                          sizeof(WideFloat)};

// Copied to and from the file as raw bytes. The two centre texts follow it directly, re_size and
// im_size bytes long with no terminator, and zeros fill the gap up to payload.
struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t byte_order;
    std::uint64_t checksum;
    std::uint64_t file_size;
    std::int64_t precision;
    std::int64_t limit;
    std::int64_t length;
    std::uint32_t types;
    std::uint32_t flags;
    std::uint32_t re_size;
    std::uint32_t im_size;
    std::uint64_t payload;
    std::uint32_t value_sizes[4];
};
// The fields add up to exactly 96 bytes, so there is no padding whose contents could make the hash
// vary.
static_assert(sizeof(Header) == 96, "the header's layout is the file's");
constexpr std::size_t kChecksumAt = offsetof(Header, checksum);

// Both multipliers are odd, which makes multiplication modulo 2^64 reversible; mix() loses no
// information only because of that.
constexpr std::uint64_t kPrime1 = 0x9E3779B97F4A7C15u;
constexpr std::uint64_t kPrime2 = 0xD6E8FEB86659FD93u;

std::uint64_t mix(std::uint64_t h, std::uint64_t w) noexcept {
    // Each step is a bijection of h for a given w, so one changed word always changes the lane.
    h = (h ^ w) * kPrime1;
    // A product carries changes only towards higher bits; the shift brings them back down into the
    // low ones.
    return h ^ (h >> 29);
}

std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Gives 4 for a value that is not exactly one of the four types.
std::size_t type_index(OrbitType type) noexcept {
    return static_cast<std::size_t>(std::find(std::begin(kTypeOrder), std::end(kTypeOrder), type) -
                                    std::begin(kTypeOrder));
}

// Digits that read back to the same value at `bits`: one more than the bits hold.
int centre_digits(long bits) {
    // For 53 bits: 53 * 0.30103 is 15.95, rounded up to 16, plus 2 gives 18 digits. open()
    // compares centres for exact equality, so too few digits here would make a file fail to match
    // its own centre.
    return static_cast<int>(std::ceil(static_cast<double>(bits) * 0.30102999566398120)) + 2;
}

std::size_t payload_bytes(std::uint32_t types, std::int64_t length) {
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if ((types & kTypeOrder[k]) != 0) {
            // Three arrays (re, im, circle) of length + 1 values, since both ends of the orbit are
            // stored. Each array is padded separately, so the padding has to be counted per array
            // and not on the sum.
            bytes +=
                3 * OrbitFile::array_bytes(static_cast<std::size_t>(length + 1) * kValueSizes[k]);
        }
    }
    return bytes;
}

// q = m 2^e with m rounded once to a double, as MPFR splits its own values for the wide type.
WideFloat wide_from(Quad q) {
    if (q == 0) {
        return WideFloat{};
    }
    int e = 0;
    (void)std::frexp(static_cast<long double>(q), &e);
    // q 2^-e is exact in quad: the orbit's values lie far from its range's ends.
    Quad m = q * static_cast<Quad>(std::ldexp(1.0L, -e));
    // The exponent came from q rounded to a long double, which can be one too high. For q = 1 -
    // 2^-100 the long double is 1, so e is 1 and m falls just below 0.5; doubling m and lowering e
    // to 0 restores the range.
    if (abs_of(m) >= 1) {
        m /= 2;
        ++e;
    } else if (abs_of(m) < Quad(0.5)) {
        m *= 2;
        --e;
    }
    return WideFloat::from_parts(static_cast<double>(m), e);
}

// Whether a nonzero quad value lies where a split of it could lose bits (beyond 2^-16000):
// then the wide type is rounded from MPFR itself.
bool quad_underflows(const ReferenceOrbit<Quad>& q) {
    const Quad tiny = static_cast<Quad>(std::ldexp(1.0L, -16000));
    const std::size_t n = static_cast<std::size_t>(q.length()) + 1;
    for (const Quad* a : {q.re(), q.im()}) {
        for (std::size_t k = 1; k < n; ++k) {
            // A stored 0 passes this test too: it may stand for a value too small for quad, and
            // the two cannot be told apart here.
            if (abs_of(a[k]) < tiny) {
                return true;
            }
        }
    }
    return false;
}

// The file written in order, hashed as it goes.
class Writer {
  public:
    explicit Writer(OutputFile& out) : out_(out) {}
    void put(const void* data, std::size_t size) {
        hash_.add(data, size);
        out_.write(data, size);
    }
    // Zeros up to `bytes` more.
    void pad(std::size_t bytes) {
        static constexpr unsigned char kZeros[64] = {};
        // The zeros come from a 64-byte block, so a single call may ask for 64 at most.
        put(kZeros, bytes);
    }
    std::uint64_t hash() const noexcept { return hash_.value(); }

  private:
    OutputFile& out_;
    OrbitHash hash_;
};

// One array of the orbit in T, from `source` (quad, or wide values already) in pieces.
template <class T, class S>
void put_array(Writer& w, const S* source, std::size_t n) {
    // Pieces of 65536 values bound the buffer, to 1 MiB for 16-byte types. With n = 100000 the
    // loop writes 65536 values and then 34464.
    constexpr std::size_t kPiece = 1 << 16;
    // x87 long double keeps 10 of its 16 bytes: the rest stay zero, as they are hashed.
    constexpr std::size_t kValueBytes = std::is_same_v<T, long double> ? 10 : sizeof(T);
    std::vector<unsigned char> bytes;
    for (std::size_t start = 0; start < n; start += kPiece) {
        const std::size_t size = std::min(kPiece, n - start);
        // Clears the buffer again for each piece, so the bytes a long double does not fill are
        // zero in every one.
        bytes.assign(size * sizeof(T), 0);
        for (std::size_t k = 0; k < size; ++k) {
            T v{};
            if constexpr (std::is_same_v<T, WideFloat> && std::is_same_v<S, Quad>) {
                v = wide_from(source[start + k]);
            } else {
                v = narrowed<T>(source[start + k]);
            }
            std::memcpy(bytes.data() + k * sizeof(T), &v, kValueBytes);
        }
        w.put(bytes.data(), bytes.size());
    }
    w.pad(OrbitFile::array_bytes(n * sizeof(T)) - n * sizeof(T));
}

// Expects the order re, im, circle and the count length + 1 that payload_bytes reckons with.
template <class T, class S>
void put_orbit(Writer& w, const ReferenceOrbit<S>& orbit) {
    const std::size_t n = static_cast<std::size_t>(orbit.length()) + 1;
    put_array<T>(w, orbit.re(), n);
    put_array<T>(w, orbit.im(), n);
    put_array<T>(w, orbit.circle(), n);
}

void write_file(const std::string& path, const OrbitNeeds& needs, const ReferenceOrbit<Quad>& quad,
                const ReferenceOrbit<WideFloat>* wide) {
    const std::string re = needs.cr.to_scientific(centre_digits(needs.precision));
    const std::string im = needs.ci.to_scientific(centre_digits(needs.precision));
    // The checksum field stays zero while the header is hashed; check() puts zeros in its place to
    // get the same sum.
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.byte_order = kByteOrder;
    h.precision = needs.precision;
    h.limit = needs.limit;
    h.length = quad.length();
    h.types = needs.types & kAllTypes;
    // An orbit shorter than the limit is recorded as escaped, so the one passed in must be
    // complete: one cut short by an interruption would be taken for an escape.
    h.flags = quad.length() < needs.limit ? kEscaped : 0;
    h.re_size = static_cast<std::uint32_t>(re.size());
    h.im_size = static_cast<std::uint32_t>(im.size());
    h.payload = OrbitFile::array_bytes(sizeof(Header) + re.size() + im.size());
    std::copy(std::begin(kValueSizes), std::end(kValueSizes), h.value_sizes);
    h.file_size = h.payload + payload_bytes(h.types, h.length);
    OutputFile out = OutputFile::open(path);
    Writer w(out);
    w.put(&h, sizeof h);
    w.put(re.data(), re.size());
    w.put(im.data(), im.size());
    w.pad(h.payload - (sizeof h + re.size() + im.size()));
    // These four blocks run in the order of kTypeOrder.
    if ((h.types & kOrbitDouble) != 0) {
        put_orbit<double>(w, quad);
    }
    if ((h.types & kOrbitLongDouble) != 0) {
        put_orbit<long double>(w, quad);
    }
    if ((h.types & kOrbitQuad) != 0) {
        put_orbit<Quad>(w, quad);
    }
    if ((h.types & kOrbitWide) != 0) {
        if (wide != nullptr) {
            put_orbit<WideFloat>(w, *wide);
        } else {
            put_orbit<WideFloat>(w, quad);
        }
    }
    // Taken once every byte has gone through the writer. The sum is then written straight to the
    // output, past the hash, and before the commit.
    const std::uint64_t checksum = w.hash();
    out.write_at(kChecksumAt, &checksum, sizeof checksum);
    out.commit();
}

}  // namespace

void OrbitHash::block(const unsigned char* p) noexcept {
    for (int k = 0; k < 4; ++k) {
        lanes_[k] = mix(lanes_[k], load64(p + 8 * k));
    }
}

// Gives the same hash however the data is split into calls. Adding 20 and then 50 bytes: 12
// complete the pending block, 32 go through as a second one, and 6 wait for the next call.
void OrbitHash::add(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    if (pending_size_ > 0) {
        const std::size_t take = std::min(size, sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ < sizeof pending_) {
            return;
        }
        block(pending_);
        pending_size_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32) {
        block(p);
    }
    std::memcpy(pending_, p, size);
    pending_size_ = size;
}

std::uint64_t OrbitHash::value() const noexcept {
    // Starting from the total length separates inputs that differ only in zeros at the end, which
    // the padded tail alone would not.
    std::uint64_t h = total_ * kPrime2;
    for (int k = 0; k < 4; ++k) {
        h = mix(h, lanes_[k]);
    }
    // The tail, zero-padded: its length is in total_.
    unsigned char tail[32] = {};
    std::memcpy(tail, pending_, pending_size_);
    for (int k = 0; k < 4; ++k) {
        h = mix(h, load64(tail + 8 * k));
    }
    h = (h ^ (h >> 31)) * kPrime2;
    return h ^ (h >> 33);
}

std::uint64_t orbit_hash(const void* data, std::size_t size) noexcept {
    OrbitHash h;
    h.add(data, size);
    return h.value();
}

std::string orbit_type_names(std::uint32_t types) {
    static constexpr const char* kNames[4] = {"double", "long double", "quad", "wide"};
    std::vector<std::string> names;
    for (std::size_t k = 0; k < 4; ++k) {
        if ((types & kTypeOrder[k]) != 0) {
            names.emplace_back(kNames[k]);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Gives "double", "double and wide" or "double, quad and wide".
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text.empty() ? "no type" : text;
}

std::shared_ptr<const OrbitFile> OrbitFile::open(const std::string& path, const OrbitNeeds& needs) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw OrbitFileError(errno == ENOENT ? "missing" : std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw OrbitFileError("not a regular file");
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < sizeof(Header)) {
        ::close(fd);
        throw OrbitFileError("short: " + std::to_string(size) + " bytes, not even a header");
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping stays
    if (map == MAP_FAILED) {
        throw OrbitFileError(std::string("cannot map it: ") + std::strerror(errno));
    }
    const auto file = std::make_shared<OrbitFile>(Key{});
    // The mapping is handed over before anything can be refused, so the destructor releases it
    // whenever check() or a test below throws.
    file->map_ = map;
    file->size_ = size;
    file->check(size);
    const OrbitFile& f = *file;
    // Exact equality, not nearness: orbit_serves is the test that allows a small offset.
    if (MpReal::compare(f.cr_, needs.cr) != 0 || MpReal::compare(f.ci_, needs.ci) != 0) {
        throw OrbitFileError("the orbit of another centre");
    }
    if (f.precision_ < needs.precision) {
        throw OrbitFileError("precision " + std::to_string(f.precision_) + " bits, below the " +
                             std::to_string(needs.precision) + " needed");
    }
    // An escaped orbit has no further steps to offer, so it answers any limit. One that ran its
    // full 1000 steps without escaping is refused when 10000 are needed.
    if (!f.escaped_ && f.limit_ < needs.limit) {
        throw OrbitFileError("too short: " + std::to_string(f.limit_) + " steps, " +
                             std::to_string(needs.limit) + " needed");
    }
    if ((needs.types & ~f.types_) != 0) {
        throw OrbitFileError("no orbit in " + orbit_type_names(needs.types & ~f.types_));
    }
    return file;
}

void OrbitFile::check(std::size_t size) {
    Header h{};
    std::memcpy(&h, map_, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        throw OrbitFileError("not an orbit file (wrong magic)");
    }
    // The byte order is reported first, because version 1 written in the opposite order would read
    // as 16777216.
    if (h.version != kVersion || h.byte_order != kByteOrder) {
        throw OrbitFileError(h.byte_order != kByteOrder ? "written in another byte order"
                                                        : "version " + std::to_string(h.version) +
                                                              ", not " + std::to_string(kVersion));
    }
    // Compared before hashing, so a truncated file is reported as short without being read
    // through.
    if (h.file_size != size) {
        throw OrbitFileError(h.file_size > size ? "short: " + std::to_string(size) + " of " +
                                                      std::to_string(h.file_size) + " bytes"
                                                : "longer than its header says");
    }
    OrbitHash hash;
    const auto* bytes = static_cast<const unsigned char*>(map_);
    const std::uint64_t zero = 0;
    hash.add(bytes, kChecksumAt);
    hash.add(&zero, sizeof zero);
    hash.add(bytes + kChecksumAt + sizeof zero, size - kChecksumAt - sizeof zero);
    if (hash.value() != h.checksum) {
        throw OrbitFileError("bad checksum");
    }
    // The arrays are used as they lie in the mapping, so each type must have the same size here as
    // where the file was written.
    const bool sizes_match =
        std::equal(std::begin(kValueSizes), std::end(kValueSizes), std::begin(h.value_sizes));
    // The order matters: a negative length is ruled out before payload_bytes converts it to
    // unsigned. The two payload equations tie the text sizes and the array sizes to the real file
    // size, which keeps the reads below inside the mapping. The precision is bounded before
    // numbers of that size are allocated.
    if (!sizes_match || (h.types & ~kAllTypes) != 0 || h.length < 0 || h.limit < h.length ||
        h.precision < 2 || h.precision > (std::int64_t{1} << 30) ||
        h.payload != array_bytes(sizeof h + h.re_size + h.im_size) ||
        h.payload + payload_bytes(h.types, h.length) != size) {
        throw OrbitFileError("a header that does not match its contents");
    }
    // Both numbers take the file's precision before the text is read, as the digits were chosen to
    // read back exactly at that precision.
    precision_ = static_cast<long>(h.precision);
    cr_ = MpReal(precision_);
    ci_ = MpReal(precision_);
    const char* text = reinterpret_cast<const char*>(bytes + sizeof h);
    if (!cr_.set_decimal(std::string_view(text, h.re_size)) ||
        !ci_.set_decimal(std::string_view(text + h.re_size, h.im_size))) {
        throw OrbitFileError("a centre that is not a number");
    }
    limit_ = h.limit;
    length_ = h.length;
    types_ = h.types;
    escaped_ = (h.flags & kEscaped) != 0;
    payload_ = h.payload;
}

OrbitFile::~OrbitFile() {
    if (map_ != nullptr) {
        ::munmap(map_, size_);
    }
}

// The type must be present in the file. With double and quad stored and length 999, quad starts at
// payload_ + 3 * array_bytes(8000): long double comes earlier in the order but is absent and adds
// nothing.
std::size_t OrbitFile::offset_of(OrbitType type) const noexcept {
    std::size_t offset = payload_;
    for (std::size_t k = 0; k < type_index(type); ++k) {
        if ((types_ & kTypeOrder[k]) != 0) {
            offset += 3 * array_bytes(static_cast<std::size_t>(length_ + 1) * kValueSizes[k]);
        }
    }
    return offset;
}

bool orbit_serves(const PixelGrid& grid, const OrbitFile& orbit) {
    if (orbit.precision() < grid.precision) {
        return false;
    }
    MpReal d(orbit.precision() + 64);
    for (const auto& [own, shared] : {std::pair{&grid.cr, &orbit.cr()}, {&grid.ci, &orbit.ci()}}) {
        MpReal::sub(d, *shared, *own);
        // Zero has no exponent, so it is tested first. With a spacing_exponent of -100, an offset
        // of 2^-101 has exponent -100 and passes, while 2^-100 has exponent -99 and is refused.
        if (!d.is_zero() && d.exponent() > grid.spacing_exponent) {
            return false;
        }
    }
    return true;
}

// The centre is replaced first, because the new offsets are measured from it to the view's lower
// edges. They come from the view itself and not from the old offsets, so no earlier rounding is
// carried along.
void rebase_grid(PixelGrid& grid, const DeepView& view, const OrbitFile& orbit) {
    grid.cr = orbit.cr();
    grid.ci = orbit.ci();
    grid.precision = orbit.precision();
    // Enough bits that the offset from a centre of the orbit's precision is exact.
    const long bits = std::max(grid.ox.precision(), orbit.precision() + 64);
    grid.ox = MpReal(bits);
    grid.oy = MpReal(bits);
    MpReal::sub(grid.ox, view.x_min(), grid.cr);
    MpReal::sub(grid.oy, view.y_min(), grid.ci);
}

bool write_orbit_file(const std::string& path, const OrbitNeeds& needs,
                      const std::atomic<bool>& terminated, const FractionReport& report) {
    // Without the period stop: an orbit that stops at the deepest view's period is no place to
    // rebase for a view narrower than that one, and the file is made once for any of them.
    const WideFloat no_stop(0.0);
    ReferenceOrbit<Quad> quad;
    quad.compute(needs.cr, needs.ci, needs.limit, no_stop, terminated, report);
    // An interrupted computation returns before any file is opened, so nothing at the path is
    // touched.
    if (!quad.complete()) {
        return false;
    }
    // Values beyond quad's range are rare (a centre a hair from a nucleus, deeper than 1e4900):
    // then the wide orbit is iterated again from MPFR rather than rounded twice.
    if ((needs.types & kOrbitWide) != 0 && quad_underflows(quad)) {
        ReferenceOrbit<WideFloat> wide;
        wide.compute(needs.cr, needs.ci, needs.limit, no_stop, terminated, report);
        if (!wide.complete()) {
            return false;
        }
        write_file(path, needs, quad, &wide);
        return true;
    }
    write_file(path, needs, quad, nullptr);
    return true;
}

// The orbit must have been computed for these same needs: the header takes centre, precision and
// limit from them, and only the length and values from the orbit.
void write_orbit_file(const std::string& path, const OrbitNeeds& needs,
                      const ReferenceOrbit<Quad>& quad) {
    write_file(path, needs, quad, nullptr);
}

}  // namespace vortelle
