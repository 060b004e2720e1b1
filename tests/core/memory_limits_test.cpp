// The control group's memory limit, read from cgroup file trees laid out as the system lays them.
#include "core/common/memory_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_fixture.h"

namespace vortelle {
namespace {

using test::TempDir;

struct CgroupCase {
    const char* name;
    std::string self;                                        // as /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // path under the root, content
    std::optional<std::uint64_t> limit;
};

class CgroupLimitTest : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimitTest, TightestLimitOfTheGroupAndItsParents) {
    const CgroupCase& c = GetParam();
    TempDir dir;
    const std::string root = dir.path("cgroup");
    for (const auto& [path, content] : c.files) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        dir.write("cgroup" + path, content);
    }
    const std::string self = dir.write("self", c.self);
    EXPECT_EQ(cgroup_memory_limit(root, self), c.limit);
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupLimitTest,
    ::testing::Values(
        CgroupCase{"unified_no_limit",
                   "0::/user/app\n",
                   {{"/user/memory.max", "max\n"}, {"/user/app/memory.max", "max\n"}},
                   std::nullopt},
        CgroupCase{"unified_limit_on_a_parent",
                   "0::/user/app\n",
                   {{"/user/memory.max", "2147483648\n"}, {"/user/app/memory.max", "max\n"}},
                   2 * kGiB},
        CgroupCase{"unified_inner_limit_tighter",
                   "0::/user/app\n",
                   {{"/user/memory.max", "2147483648\n"}, {"/user/app/memory.max", "1073741824\n"}},
                   kGiB},
        CgroupCase{"container_sees_its_group_at_the_root",
                   "0::/host/side/path\n",
                   {{"/memory.max", "536870912\n"}},
                   kGiB / 2},
        CgroupCase{"older_hierarchy",
                   "5:cpu,cpuacct:/g\n4:memory:/g\n",
                   {{"/memory/g/memory.limit_in_bytes", "805306368\n"},
                    {"/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
                   3 * kGiB / 4},
        CgroupCase{"older_hierarchy_no_limit",
                   "4:memory:/g\n",
                   {{"/memory/g/memory.limit_in_bytes", "9223372036854771712\n"}},
                   std::nullopt},
        CgroupCase{"unreadable_values_ignored",
                   "0::/a\n",
                   {{"/a/memory.max", "lots\n"}, {"/memory.max", "\n"}},
                   std::nullopt},
        CgroupCase{"no_cgroup_files", "", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<CgroupCase>& info) { return std::string(info.param.name); });

// The guard against fake sources: whichever of physical memory, the address-space limit and a
// control group tree is tightest refuses, named in the message, and what fits passes.
struct ShortfallCase {
    const char* name;
    std::optional<std::uint64_t> physical;
    std::optional<std::uint64_t> address_space_left;
    std::string memory_max;  // the group's memory.max; empty for no cgroup files at all
    std::uint64_t fits;      // needs no more than the tightest limit
    std::uint64_t too_much;  // needs more; 0 where nothing is refused
    const char* refusal;     // from "it needs" on
};

class MemoryShortfallTest : public ::testing::TestWithParam<ShortfallCase> {};

TEST_P(MemoryShortfallTest, TightestSourceRefuses) {
    const ShortfallCase& c = GetParam();
    TempDir dir;
    MemorySources sources;
    sources.physical_memory = [&c] { return c.physical; };
    sources.address_space_left = [&c] { return c.address_space_left; };
    sources.cgroup_root = dir.path("cgroup");
    sources.self_cgroup = dir.write("self", c.memory_max.empty() ? "" : "0::/app\n");
    if (!c.memory_max.empty()) {
        std::filesystem::create_directories(dir.path("cgroup/app"));
        dir.write("cgroup/app/memory.max", c.memory_max + "\n");
    }
    EXPECT_EQ(memory_shortfall("a 9x9 picture", c.fits, sources), std::nullopt);
    if (c.too_much != 0) {
        EXPECT_EQ(memory_shortfall("a 9x9 picture", c.too_much, sources),
                  std::string("not enough memory for a 9x9 picture: ") + c.refusal);
    }
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    FakeSources, MemoryShortfallTest,
    ::testing::Values(
        ShortfallCase{"control_group", 8 * kGiB, std::nullopt, "268435456", 256 * kMiB,
                      256 * kMiB + 1,
                      "it needs about 256 MiB, more than the 256 MiB that the memory limit of its "
                      "control group (memory.max) allows"},
        ShortfallCase{"physical_memory", 512 * kMiB, std::nullopt, "max", 512 * kMiB, 600 * kMiB,
                      "it needs about 600 MiB, more than the 512 MiB that the physical memory "
                      "allows"},
        ShortfallCase{"physical_memory_below_the_group", 512 * kMiB, std::nullopt, "1073741824",
                      512 * kMiB, 700 * kMiB,
                      "it needs about 700 MiB, more than the 512 MiB that the physical memory "
                      "allows"},
        ShortfallCase{"address_space_left", 8 * kGiB, 100 * kMiB, "1073741824", 100 * kMiB,
                      101 * kMiB,
                      "it needs about 101 MiB, more than the 100 MiB that the address-space "
                      "limit (ulimit -v) allows"},
        ShortfallCase{"nothing_readable", std::nullopt, std::nullopt, "", 64 * kGiB, 0, ""}),
    [](const ::testing::TestParamInfo<ShortfallCase>& info) {
        return std::string(info.param.name);
    });

// Run in a child: caps the address space at 64 MiB more than is mapped now, then exits 0 when
// what does not fit is refused in the words the window and the batch renderer share, and what
// fits is not.
[[noreturn]] void refuse_under_a_tight_address_space() {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    rlimit old{};
    ::getrlimit(RLIMIT_AS, &old);
    const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit tight{mapped + (rlim_t{64} << 20), old.rlim_max};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) {
        std::_Exit(2);
    }
    const auto too_big = memory_shortfall("a 9000x9000 picture", kGiB);
    const auto fits = memory_shortfall("a 10x10 picture", 1 << 20);
    const std::string prefix =
        "not enough memory for a 9000x9000 picture: it needs about 1024 MiB, more than the ";
    const bool ok =
        too_big && too_big->rfind(prefix, 0) == 0 &&
        too_big->find("MiB that the address-space limit (ulimit -v) allows") != std::string::npos &&
        !fits;
    if (too_big) {
        std::fprintf(stderr, "%s\n", too_big->c_str());
    }
    std::_Exit(ok ? 0 : 1);
}

TEST(MemoryShortfallTest, AddressSpaceLimitInAChild) {
    EXPECT_EXIT(refuse_under_a_tight_address_space(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vortelle
