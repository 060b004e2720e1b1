// The control group's memory limit, read from cgroup file trees laid out as the system lays them.
#include "core/memory_limits.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vortelle
