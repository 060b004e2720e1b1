// Integer conversion over arbitrary text.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/common/errors.h"
#include "core/files/integer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::int32_t value = 0;
    try {
        value = vortelle::str_to_int(text);
    } catch (const vortelle::VortelleError& e) {
        // The message names the text as typed (what() ends at a NUL byte of the text).
        const std::string expected = "'" + text + "' is not a valid integer value";
        if (text.find('\0') == std::string::npos && std::string(e.what()) != expected) {
            std::abort();
        }
        return 0;
    }
    // Plain decimal text must agree with the C library.
    std::size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos && text.find('\0') == std::string::npos &&
        (text[first] == '-' || text[first] == '+' || (text[first] >= '0' && text[first] <= '9')) &&
        text.find_first_of("xX$") == std::string::npos) {
        errno = 0;
        char* end = nullptr;
        const long long expected = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || expected != value) {
            std::abort();
        }
    }
    return 0;
}
