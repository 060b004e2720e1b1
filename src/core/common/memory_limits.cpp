#include "core/common/memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace vortelle {

namespace {

// The first word of a small file as a byte count; none for "max", a missing file or anything
// unreadable.
std::optional<std::uint64_t> read_count(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() ||
        word.find_first_not_of("0123456789") != std::string::npos || word.size() > 19) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(word);
    // The older hierarchy writes "no limit" as the largest page multiple below 2^63.
    constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;
    if (value >= kNoLimit) {
        return std::nullopt;
    }
    return value;
}

void keep_lower(std::optional<std::uint64_t>& lowest, std::optional<std::uint64_t> value) {
    if (value && (!lowest || *value < *lowest)) {
        lowest = value;
    }
}

// The group and every group above it: "/a/b" gives "/a/b", "/a", "".
std::vector<std::string> group_and_ancestors(std::string group) {
    std::vector<std::string> out;
    while (!group.empty() && group.back() == '/') {
        group.pop_back();
    }
    for (;;) {
        out.push_back(group);
        const std::size_t slash = group.rfind('/');
        if (group.empty() || slash == std::string::npos) {
            break;
        }
        group.resize(slash);
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const std::string& cgroup_root,
                                                 const std::string& self_cgroup) {
    std::optional<std::uint64_t> lowest;
    std::ifstream in(self_cgroup);
    std::string line;
    // Lines are "id:controllers:path"; the unified hierarchy is "0::path".
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            for (const std::string& g : group_and_ancestors(group)) {
                keep_lower(lowest, read_count(cgroup_root + g + "/memory.max"));
            }
            continue;
        }
        std::stringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name == "memory") {
                for (const std::string& g : group_and_ancestors(group)) {
                    keep_lower(lowest,
                               read_count(cgroup_root + "/memory" + g + "/memory.limit_in_bytes"));
                }
            }
        }
    }
    // A container often sees only its own group, at the root, under a path that /proc names
    // from outside.
    keep_lower(lowest, read_count(cgroup_root + "/memory.max"));
    keep_lower(lowest, read_count(cgroup_root + "/memory/memory.limit_in_bytes"));
    return lowest;
}

MemorySources MemorySources::system() {
    MemorySources s;
    s.physical_memory = []() -> std::optional<std::uint64_t> {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page_size > 0) {
            return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
        }
        return std::nullopt;
    };
    // The address-space limit counts what the process has mapped already (its libraries, stacks
    // and heap), so only the rest is left.
    s.address_space_left = []() -> std::optional<std::uint64_t> {
        rlimit as{};
        if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) {
            return std::nullopt;
        }
        const long page_size = ::sysconf(_SC_PAGESIZE);
        std::uint64_t mapped = 0;
        std::ifstream statm("/proc/self/statm");
        if (statm >> mapped && page_size > 0) {
            mapped *= static_cast<std::uint64_t>(page_size);
        }
        const std::uint64_t cap = as.rlim_cur;
        return cap > mapped ? cap - mapped : 0;
    };
    return s;
}

std::optional<MemoryLimit> tightest_memory_limit(const MemorySources& sources) {
    std::optional<MemoryLimit> best;
    const auto offer = [&best](std::optional<std::uint64_t> bytes, const char* source) {
        if (bytes && (!best || *bytes < best->bytes)) {
            best = MemoryLimit{*bytes, source};
        }
    };
    offer(sources.physical_memory(), "physical memory");
    offer(sources.address_space_left(), "address-space limit (ulimit -v)");
    offer(cgroup_memory_limit(sources.cgroup_root, sources.self_cgroup),
          "memory limit of its control group (memory.max)");
    return best;
}

std::optional<MemoryLimit> tightest_memory_limit() {
    return tightest_memory_limit(MemorySources::system());
}

std::string memory_refusal(const std::string& what, std::uint64_t needed,
                           const MemoryLimit& limit) {
    const auto mebibytes = [](std::uint64_t bytes) {
        return std::to_string((bytes + (std::uint64_t{1} << 19)) >> 20) + " MiB";
    };
    return "not enough memory for " + what + ": it needs about " + mebibytes(needed) +
           ", more than the " + mebibytes(limit.bytes) + " that the " + limit.source + " allows";
}

std::optional<std::string> memory_shortfall(const std::string& what, std::uint64_t needed) {
    return memory_shortfall(what, needed, MemorySources::system());
}

std::optional<std::string> memory_shortfall(const std::string& what, std::uint64_t needed,
                                            const MemorySources& sources) {
    const std::optional<MemoryLimit> limit = tightest_memory_limit(sources);
    if (limit && needed > limit->bytes) {
        return memory_refusal(what, needed, *limit);
    }
    return std::nullopt;
}

}  // namespace vortelle
