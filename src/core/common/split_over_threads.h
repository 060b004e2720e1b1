#pragma once
// Work over a range of independent entries, shared out in contiguous parts over a few threads
// for the length of one call.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace vortelle {

// fn(begin, end) over [0, n), in contiguous parts on up to `threads` threads (the caller's one
// of them). When the system refuses a thread (a process limit reached), the caller takes the
// parts that thread would have had: the work is done either way, only more slowly.
template <class Fn>
void split_over_threads(std::size_t n, unsigned threads, const Fn& fn) {
    constexpr std::size_t kLeast = 1 << 14;  // fewer entries a part do not pay for a thread
    const std::size_t parts = std::clamp<std::size_t>(n / kLeast, 1, std::max(threads, 1u));
    std::vector<std::thread> others;
    others.reserve(parts - 1);
    std::size_t started = 1;
    for (; started < parts; ++started) {
        const std::size_t t = started;
        try {
            others.emplace_back([&fn, n, parts, t] { fn(n * t / parts, n * (t + 1) / parts); });
        } catch (const std::system_error&) {
            break;
        }
    }
    fn(0, n / parts);
    if (started < parts) {
        fn(n * started / parts, n);
    }
    for (std::thread& other : others) {
        other.join();
    }
}

}  // namespace vortelle
