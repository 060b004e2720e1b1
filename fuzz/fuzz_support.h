#pragma once
// Puts a fuzzer's input into a real file: the readers work on files, with their own rules for
// line ends and byte 26. The file is removed again when the input is done, so a run leaves
// nothing behind however it ends, short of a crash (whose input libFuzzer keeps anyway).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string& fuzz_file_path() {
    static const std::string path = [] {
        // /dev/shm keeps the many small writes in memory.
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/vortelle-fuzz-" + std::to_string(getpid()) + ".txt";
    }();
    return path;
}

// The file of one input, removed when it goes out of scope.
class FuzzFile {
  public:
    FuzzFile() = default;
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    ~FuzzFile() { ::unlink(fuzz_file_path().c_str()); }
};

[[nodiscard]] inline FuzzFile write_fuzz_file(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(fuzz_file_path().c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::abort();
    }
    std::fclose(f);
    return {};
}
