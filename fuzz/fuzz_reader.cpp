// The four-number reader over arbitrary bytes.
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "core/saved_views.h"
#include "core/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_fuzz_file(data, size);
    vortelle::TextFile file = vortelle::TextFile::open_read(fuzz_file_path());
    int stored = 0;
    try {
        vortelle::read_four_bounds(file, [&](int index, long double) {
            if (index != stored) {
                std::abort();  // bounds are stored in order, each once
            }
            ++stored;
        });
    } catch (const vortelle::InOutError& e) {
        if (e.code() != 106) {
            std::abort();  // the only error reading can raise
        }
    }
    if (stored != 4) {
        std::abort();  // every number is read, also after a malformed one
    }
    // A second read goes on from where the first left off and must not fail in another way.
    try {
        vortelle::read_four_bounds(file, [](int, long double) {});
    } catch (const vortelle::InOutError& e) {
        if (e.code() != 106) {
            std::abort();
        }
    }
    return 0;
}
