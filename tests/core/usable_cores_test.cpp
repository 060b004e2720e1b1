// The cores a process may use follow its affinity mask (taskset, a scheduler's allocation), not
// the machine's count.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bounded_wait.h"
#include "core/common/usable_cores.h"

namespace vortelle {
namespace {

TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    // In a child, narrowed to one core: the mask of the parent stays as it was.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        const bool narrowed = ::sched_setaffinity(0, sizeof(one), &one) == 0;
        ::_exit(narrowed && usable_cores() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(test_support::wait_child(pid, &status, 30000)) << "the child did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "usable_cores() did not follow a one-core mask";
}

}  // namespace
}  // namespace vortelle
