#pragma once
// Work over a range of independent entries, shared out in contiguous parts over a few threads
// for the length of one call.

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vortelle {

// fn(begin, end) over [0, n), in contiguous parts on up to `threads` threads (the caller's one
// of them). When the system refuses a thread (a process or address-space limit reached), the
// caller takes the parts that thread would have had: the work is done either way, only more
// slowly. The threads started are joined however the caller's parts end, so that an exception
// from fn on the caller reaches the caller rather than ending the program.
template <class Fn>
void split_over_threads(std::size_t n, unsigned threads, const Fn& fn) {
    constexpr std::size_t kLeast = 1 << 14;  // fewer entries a part do not pay for a thread
    const std::size_t parts = std::clamp<std::size_t>(n / kLeast, 1, std::max(threads, 1u));
    struct Joined {
        std::vector<std::thread> threads;
        ~Joined() {
            for (std::thread& t : threads) {
                t.join();
            }
        }
    } others;
    others.threads.reserve(parts - 1);
    std::size_t started = 1;
    for (; started < parts; ++started) {
        const std::size_t t = started;
        try {
            others.threads.emplace_back(
                [&fn, n, parts, t] { fn(n * t / parts, n * (t + 1) / parts); });
        } catch (const std::system_error&) {
            break;  // the system starts no more threads now
        } catch (const std::bad_alloc&) {
            break;  // no room for the thread's stack or state
        }
    }
    fn(0, n / parts);
    if (started < parts) {
        fn(n * started / parts, n);
    }
}

}  // namespace vortelle
