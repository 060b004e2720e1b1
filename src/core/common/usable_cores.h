#pragma once
// How many cores this process may run on: the cores of its affinity mask (taskset, a batch
// scheduler's allocation), which may be fewer than the machine has.

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vortelle {

inline unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vortelle
