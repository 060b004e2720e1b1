#pragma once
// How much memory this process may still take: physical memory, its address-space limit and the
// memory limit of its control group, whichever is tightest. A picture too big for that is better
// refused up front than left to fail half way, or to be killed by the system without a word.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vortelle {

struct MemoryLimit {
    std::uint64_t bytes = 0;
    std::string source;  // what sets it, for messages: "physical memory", ...
};

// Where the limits are read from: the system's own by default; tests give fake ones.
struct MemorySources {
    // Physical memory in bytes; none when unknown.
    std::function<std::optional<std::uint64_t>()> physical_memory;
    // What the address-space limit leaves of the address space; none when it is unlimited.
    std::function<std::optional<std::uint64_t>()> address_space_left;
    std::string cgroup_root = "/sys/fs/cgroup";
    std::string self_cgroup = "/proc/self/cgroup";

    static MemorySources system();
};

// The tightest limit in force now, or none when not one could be read.
std::optional<MemoryLimit> tightest_memory_limit();
std::optional<MemoryLimit> tightest_memory_limit(const MemorySources& sources);

// The refusal as the user reads it: "not enough memory for <what>: it needs about N MiB, more than
// the M MiB that the <limit's source> allows". `what` is, say, "a 640x480 picture".
std::string memory_refusal(const std::string& what, std::uint64_t needed, const MemoryLimit& limit);

// The refusal when `needed` more bytes do not fit the tightest limit in force now; none when they
// fit or no limit could be read.
std::optional<std::string> memory_shortfall(const std::string& what, std::uint64_t needed);
std::optional<std::string> memory_shortfall(const std::string& what, std::uint64_t needed,
                                            const MemorySources& sources);

// The tightest memory limit of the control groups in self_cgroup (as /proc/self/cgroup lists
// them), looked up under cgroup_root (as /sys/fs/cgroup): memory.max of the group and each group
// above it ("max" is no limit), and for the older hierarchy memory/.../memory.limit_in_bytes.
// None when no limit is set or readable.
std::optional<std::uint64_t> cgroup_memory_limit(const std::string& cgroup_root,
                                                 const std::string& self_cgroup);

}  // namespace vortelle
