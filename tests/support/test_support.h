#pragma once
// Helpers that the core tests and the window tests share, without Qt: whole files as bytes, a
// scratch current folder, environment variables put back, the view's region, the text-file
// layer's error codes, and readable names for table-driven cases.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files/text_file.h"
#include "core/view/view_state.h"

namespace test_support {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents with exactly these bytes; false when that failed.
[[nodiscard]] inline bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// Makes `folder` the current folder for the guard's life; the program looks for its files
// there, and a test must not leave the next one in a folder that is about to be removed.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::string& folder) {
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        entered_ = !ec && ::chdir(folder.c_str()) == 0;
    }
    ~CurrentFolder() {
        if (entered_ && ::chdir(previous_.c_str()) != 0) {
            std::perror("cannot return to the previous current folder");
        }
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

    [[nodiscard]] bool entered() const { return entered_; }

  private:
    std::filesystem::path previous_;
    bool entered_ = false;
};

// Sets or removes environment variables for one test and puts the old values back afterwards,
// set or unset as they were.
class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    void remember(const char* name) {
        if (saved_.count(name) == 0) {
            const char* old = ::getenv(name);
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Everything a file descriptor gives until its end, then closes it (-1: nothing, nothing closed).
inline std::string read_all_and_close(int fd) {
    std::string bytes;
    if (fd < 0) {
        return bytes;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Bytes this process has taken through read() so far (rchar of /proc/self/io), or -1 when the
// system does not say: a count that a listing reading its file more than once would raise.
inline long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// The CPU time of the calling thread so far, in milliseconds: what other threads do, or how
// busy the machine is, does not count.
inline double cpu_milliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The four bounds of a view, in the order the view keeps them.
struct Region {
    vortelle::Extended x_min, x_max, y_min, y_max;
    bool operator==(const Region&) const = default;
};

inline Region region_of(const vortelle::ViewState& v) {
    return {v.x_min, v.x_max, v.y_min, v.y_max};
}

// The region that Undo returns to.
inline Region undo_region_of(const vortelle::ViewState& v) {
    return {v.prev_x_min, v.prev_x_max, v.prev_y_min, v.prev_y_max};
}

inline void set_region(vortelle::ViewState& v, const Region& r) {
    v.x_min = r.x_min;
    v.x_max = r.x_max;
    v.y_min = r.y_min;
    v.y_max = r.y_max;
}

// Exact text of the bounds (hexadecimal significands), for failure messages.
inline std::string to_text(const Region& r) {
    char text[200];
    std::snprintf(text, sizeof text, "x %La .. %La, y %La .. %La", r.x_min, r.x_max, r.y_min,
                  r.y_max);
    return text;
}

// The code of the InOutError that `action` raised, 0 when it raised none.
inline int io_code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const vortelle::InOutError& e) {
        return e.code();
    }
    return 0;
}

// A case's description as a test name that `ctest -R` can select: letters and digits stay, any
// other run of bytes becomes one underscore.
inline std::string case_name(std::string_view what) {
    std::string name;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 &&
            static_cast<unsigned char>(c) < 128) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

}  // namespace test_support
