// The four-number reader over arbitrary bytes, from a file and from memory alike.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/saved_views.h"
#include "core/files/text_file.h"
#include "fuzz_support.h"

namespace {

// What two reads of four numbers gave: each value, bit for bit, and each read's error code
// (0 for none), and the line left after them.
struct Outcome {
    std::vector<long double> values;
    int errors[2] = {0, 0};
    std::string rest;

    bool operator==(const Outcome& o) const {
        if (values.size() != o.values.size() || errors[0] != o.errors[0] ||
            errors[1] != o.errors[1] || rest != o.rest) {
            return false;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The 80-bit value only: the six bytes of padding are not part of it.
            if (std::memcmp(&values[i], &o.values[i], 10) != 0) {
                return false;
            }
        }
        return true;
    }
};

Outcome read_twice(vortelle::TextFile& file) {
    Outcome out;
    for (int read = 0; read < 2; ++read) {
        int stored = 0;
        try {
            vortelle::read_four_bounds(file, [&](int index, long double v) {
                if (index != stored) {
                    std::abort();  // bounds are stored in order, each once
                }
                ++stored;
                out.values.push_back(v);
            });
        } catch (const vortelle::InOutError& e) {
            if (e.code() != 106) {
                std::abort();  // the only error reading can raise
            }
            out.errors[read] = e.code();
        }
        if (stored != 4) {
            std::abort();  // every number is read, also after a malformed one
        }
    }
    out.rest = file.read_line();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzFile input_file = write_fuzz_file(data, size);
    vortelle::TextFile file = vortelle::TextFile::open_read(fuzz_file_path());
    // A second read goes on from where the first left off and must not fail in another way.
    const Outcome from_file = read_twice(file);
    // --region reads the same bytes from memory: to the bit the same.
    vortelle::TextFile memory =
        vortelle::TextFile::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!(read_twice(memory) == from_file)) {
        std::abort();
    }
    return 0;
}
