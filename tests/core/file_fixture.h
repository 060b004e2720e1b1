#pragma once
// A scratch folder for tests that go through the real file system; removed with its contents.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "test_support.h"

namespace vortelle::test {

class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "vortelle-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(std::string_view name) const { return (root_ / name).string(); }

    // Writes the bytes exactly and returns the file's path.
    std::string write(std::string_view name, std::string_view bytes) const {
        const std::string p = path(name);
        if (!test_support::write_file(p, bytes)) {
            throw std::runtime_error("cannot write " + p);
        }
        return p;
    }

    std::string read(std::string_view name) const { return read_all(path(name)); }

    static std::string read_all(const std::string& p) { return test_support::read_file(p); }

  private:
    std::filesystem::path root_;
};

}  // namespace vortelle::test
