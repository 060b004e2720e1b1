// The number text form on arbitrary 80-bit patterns: always 23 characters, and what the reader
// takes back from it writes the same text again.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/files/bound_text.h"
#include "core/files/saved_views.h"
#include "core/files/text_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) {
        return 0;
    }
    long double v = 0;
    std::memcpy(&v, data, 10);  // any pattern, unnormals and pseudo-denormals included
    const std::string text = vortelle::format_bound(v);
    if (text.size() != 23) {
        std::abort();
    }
    (void)vortelle::display_form(v, ",");
    const long double m = std::fabs(v);
    if (std::isfinite(v) && (m == 0 || (m > 1e-4900L && m < 1e4900L))) {
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const FuzzFile input_file = write_fuzz_file(bytes, text.size());
        vortelle::TextFile file = vortelle::TextFile::open_read(fuzz_file_path());
        long double back = 0;
        vortelle::read_four_bounds(file, [&](int index, long double x) {
            if (index == 0) {
                back = x;
            }
        });
        if (vortelle::format_bound(back) != text) {
            std::abort();
        }
    }
    return 0;
}
