// Listing the names of a file and finding its entries, over arbitrary files.
//
// An input starting with byte 255 is its remainder repeated to over 64 KiB, so that lines longer
// than the reader takes are reached as well.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/saved_views.h"
#include "core/files/text_file.h"
#include "fuzz_support.h"

namespace {

std::string expand(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size < 2 || data[0] != 255) {
        return bytes;
    }
    const std::string unit = bytes.substr(1);
    bytes.clear();
    while (bytes.size() <= vortelle::kMaxLineBytes + 16) {
        bytes += unit;
    }
    return bytes;
}

// Whether the file holds a line longer than the cap, worked out apart from the reader: lines end
// at CR (an LF right after it belongs to that end), and byte 26 ends the file.
bool has_overlong_line(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    std::size_t start = 0;
    for (;;) {
        const std::size_t cr = bytes.find('\r', start);
        const std::size_t end = cr == std::string_view::npos ? bytes.size() : cr;
        if (end - start > vortelle::kMaxLineBytes) {
            return true;
        }
        if (cr == std::string_view::npos) {
            return false;
        }
        start = cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = expand(data, size);
    const FuzzFile input_file =
        write_fuzz_file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::vector<std::string> names;
    bool too_long = false;
    try {
        names = vortelle::list_entry_names(fuzz_file_path());
    } catch (const vortelle::LineTooLongError&) {
        too_long = true;
    }
    if (too_long != has_overlong_line(bytes)) {
        std::abort();  // the cap missed a long line, or refused a file without one
    }
    // The streaming listing from memory, as the batch renderer lists, agrees.
    std::vector<std::string> streamed;
    bool streamed_too_long = false;
    try {
        vortelle::TextFile memory = vortelle::TextFile::from_bytes(bytes);
        vortelle::for_each_entry_name(
            memory, [&streamed](const std::string& name) { streamed.push_back(name); });
    } catch (const vortelle::LineTooLongError&) {
        streamed_too_long = true;
    }
    if (streamed_too_long != too_long || (!too_long && streamed != names)) {
        std::abort();
    }
    if (too_long) {
        return 0;
    }
    // The window's compact list holds the same names.
    const vortelle::EntryNameList compact = vortelle::EntryNameList::read(fuzz_file_path());
    if (compact.size() != names.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (compact[i] != names[i]) {
            std::abort();
        }
    }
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
    // The one-read lookup finds exactly the listed entries.
    for (std::size_t i = 0; i <= names.size() && i < 9; ++i) {
        vortelle::TextFile memory = vortelle::TextFile::from_bytes(bytes);
        if (vortelle::seek_listed_entry(memory, static_cast<int>(i)) != (i < names.size())) {
            std::abort();
        }
    }
    return 0;
}
