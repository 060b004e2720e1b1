// Listing the names of a file and finding its entries, over arbitrary files.
#include <cstdlib>

#include "fuzz_support.h"
#include "core/saved_views.h"
#include "core/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_fuzz_file(data, size);
    const std::vector<std::string> names = vortelle::list_entry_names(fuzz_file_path());
    for (const std::string& name : names) {
        for (char c : name) {
            if (c == '\r' || c == 26) {
                std::abort();  // a name never holds a line end or the end-of-file byte
            }
        }
    }
    // Every listed entry can be found, and its name line is the listed name.
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
        vortelle::TextFile file = vortelle::TextFile::open_read(fuzz_file_path());
        for (std::size_t skip = 0; skip < 2 * i; ++skip) {
            file.skip_line();
        }
        if (file.read_line() != names[i]) {
            std::abort();
        }
        vortelle::TextFile again = vortelle::TextFile::open_read(fuzz_file_path());
        vortelle::seek_entry(again, static_cast<int>(i));
        try {
            vortelle::read_four_bounds(again, [](int, long double) {});
        } catch (const vortelle::InOutError& e) {
            if (e.code() != 106) {
                std::abort();
            }
        }
    }
    return 0;
}
