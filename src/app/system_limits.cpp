#include "app/system_limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/common/memory_limits.h"

namespace vortelle::app {

namespace {

// Raises the soft limit to the hard one when the soft one is below `needed`; the soft limit in
// force afterwards.
rlim_t raised_soft_limit(int resource, std::uint64_t needed) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) {
        return RLIM_INFINITY;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed &&
        limit.rlim_cur != limit.rlim_max) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        if (::setrlimit(resource, &raised) == 0) {
            limit.rlim_cur = limit.rlim_max;
        }
    }
    return limit.rlim_cur;
}

}  // namespace

std::string check_address_space(std::uint64_t needed) {
    const rlim_t soft = raised_soft_limit(RLIMIT_AS, needed);
    if (soft != RLIM_INFINITY && soft < needed) {
        return memory_refusal("the window", needed,
                              MemoryLimit{soft, "address-space limit (ulimit -v)"}) +
               ". Raise the limit to run the window.";
    }
    return {};
}

std::string check_file_handles(std::uint64_t needed) {
    const rlim_t soft = raised_soft_limit(RLIMIT_NOFILE, needed);
    if (soft != RLIM_INFINITY && soft < needed) {
        return "too few file handles: the window needs at least " + std::to_string(needed) +
               ", and the limit on open files (ulimit -n) allows only " + std::to_string(soft) +
               ". Raise the limit to run the window.";
    }
    return {};
}

std::string check_threads(unsigned needed) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<std::thread> started;
    std::string refusal;
    try {
        while (started.size() < needed) {
            started.emplace_back([&] {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return go; });
            });
        }
    } catch (const std::system_error& e) {
        refusal = e.code().message();
    }
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    for (std::thread& t : started) {
        t.join();
    }
    if (refusal.empty()) {
        return {};
    }
    rlimit processes{};
    std::string limit;
    if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
        limit = " (the limit on processes and threads of this user, ulimit -u, is " +
                std::to_string(processes.rlim_cur) + ")";
    }
    return "too few threads: the window needs " + std::to_string(needed) +
           " besides its own, and the system started only " + std::to_string(started.size()) +
           ": " + refusal + limit + ". Close other programs or raise the limit to run the window.";
}

std::string window_limits_problem() {
    for (const auto& check : {+[] { return check_address_space(kWindowAddressSpace); },
                              +[] { return check_file_handles(kWindowFileHandles); },
                              +[] { return check_threads(kWindowThreads); }}) {
        std::string problem = check();
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

}  // namespace vortelle::app
