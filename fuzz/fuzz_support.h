#pragma once
// Puts a fuzzer's input into a real file: the readers work on files, with their own rules for
// line ends and byte 26.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline const std::string& fuzz_file_path() {
    static const std::string path = [] {
        // /dev/shm keeps the many small writes in memory.
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/vortelle-fuzz-" + std::to_string(getpid()) + ".txt";
    }();
    return path;
}

inline void write_fuzz_file(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(fuzz_file_path().c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::abort();
    }
    std::fclose(f);
}
