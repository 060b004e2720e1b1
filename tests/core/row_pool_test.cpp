// The pool that shares the rows of a pass: order, stopping, failures, reuse.
#include "core/common/row_pool.h"
#include "core/common/split_over_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bounded_wait.h"

namespace vortelle {
namespace {

TEST(RowPool, EveryIndexOnceAndBegunInRisingOrder) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        RowPool pool(threads);
        ASSERT_EQ(pool.threads(), threads);
        for (int job = 0; job < 5; ++job) {  // the same workers serve job after job
            constexpr int kCount = 500;
            std::mutex m;
            std::vector<int> seen(kCount, 0);
            std::vector<std::vector<int>> by_thread(threads);
            pool.run(
                kCount, [] { return false; },
                [&](int index, unsigned thread) {
                    std::lock_guard lock(m);
                    ++seen[index];
                    by_thread.at(thread).push_back(index);
                });
            EXPECT_EQ(seen, std::vector<int>(kCount, 1)) << threads << " threads";
            // Indices come from one counter: each thread's own sequence rises.
            for (const std::vector<int>& mine : by_thread) {
                EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
            }
        }
    }
}

TEST(RowPool, StopIsAskedBeforeEveryIndex) {
    RowPool pool(3);
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    pool.run(
        1000, [&] { return stop.load(); },
        [&](int, unsigned) {
            if (++done == 10) {
                stop = true;
            }
        });
    // The index that raised the flag and at most one already taken by each other thread.
    EXPECT_GE(done.load(), 10);
    EXPECT_LE(done.load(), 12);

    // A stop already requested: nothing at all is taken.
    int taken = 0;
    pool.run(
        100, [] { return true; }, [&](int, unsigned) { ++taken; });
    EXPECT_EQ(taken, 0);
}

TEST(RowPool, FirstFailureIsRethrownAndThePoolGoesOn) {
    for (const unsigned threads : {1u, 2u}) {
        RowPool pool(threads);
        std::atomic<int> after{0};
        EXPECT_THROW(pool.run(
                         1000, [] { return false; },
                         [&](int index, unsigned) {
                             if (index == 5) {
                                 throw std::runtime_error("row 5");
                             }
                             after += index > 5;
                         }),
                     std::runtime_error);
        if (threads == 1) {
            EXPECT_EQ(after.load(), 0);  // nothing is taken after a failure
        }
        std::atomic<int> ran{0};
        pool.run(
            50, [] { return false; }, [&](int, unsigned) { ++ran; });
        EXPECT_EQ(ran.load(), 50);
    }
}

// Workers join only as a job's rows pay for them, and stay for later jobs. The share each thread
// must be worth is set far from what these rows take, either way, so that the outcome does not
// hang on the machine's speed.
TEST(RowPool, LightJobsLeaveTheWorkersUnstarted) {
    // No row comes near an hour: no worker is started.
    RowPool pool(16, std::chrono::hours(1));
    EXPECT_EQ(pool.started_workers(), 0u);
    for (int job = 0; job < 20; ++job) {
        constexpr int kCount = 300;
        std::vector<std::atomic<int>> seen(kCount);
        pool.run(
            kCount, [] { return false; }, [&](int index, unsigned) { ++seen[index]; });
        for (const std::atomic<int>& n : seen) {
            ASSERT_EQ(n.load(), 1);
        }
    }
    EXPECT_EQ(pool.threads(), 16u);
    EXPECT_EQ(pool.most_threads_wanted(), 1u);
    EXPECT_EQ(pool.started_workers(), 0u);
}

TEST(RowPool, LongRowsBringInEveryThreadBeforeTheFirstEnds) {
    constexpr unsigned kThreads = 6;
    RowPool pool(kThreads, std::chrono::microseconds(50));
    for (int job = 0; job < 3; ++job) {
        // Each row ends only once every thread holds one (or after a bound): the caller's first
        // row cannot finish before the others have been asked in.
        std::mutex m;
        std::condition_variable all_in;
        std::set<unsigned> holders;
        int rows_that_saw_all = 0;
        pool.run(
            4 * kThreads, [] { return false; },
            [&](int, unsigned thread) {
                std::unique_lock lock(m);
                holders.insert(thread);
                all_in.notify_all();
                rows_that_saw_all += all_in.wait_for(lock, std::chrono::seconds(5),
                                                     [&] { return holders.size() == kThreads; });
            });
        EXPECT_EQ(holders.size(), kThreads) << "job " << job;
        EXPECT_EQ(rows_that_saw_all, static_cast<int>(4 * kThreads)) << "job " << job;
    }
    EXPECT_EQ(pool.most_threads_wanted(), kThreads);
    EXPECT_EQ(pool.started_workers(), kThreads - 1);

    // With every thread in, a stop still ends the job at once: the row that raised it and at
    // most one already taken by each other thread.
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    pool.run(
        100000, [&] { return stop.load(); },
        [&](int, unsigned) {
            ++taken;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            stop = true;
        });
    EXPECT_GE(taken.load(), 1);
    EXPECT_LE(taken.load(), static_cast<int>(kThreads));
}

// A part on the caller that throws: the other parts' threads are joined, and the exception
// reaches the caller instead of ending the program.
TEST(SplitOverThreads, CallersFailureReachesTheCaller) {
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(split_over_threads(std::size_t{1} << 16, 4,
                                    [&](std::size_t begin, std::size_t end) {
                                        if (begin == 0) {
                                            throw std::bad_alloc();
                                        }
                                        done += end - begin;
                                    }),
                 std::bad_alloc);
    EXPECT_EQ(done.load(), (std::size_t{3} << 14));
}

// The system refusing threads (an address-space or process limit reached): the pool goes on with
// the threads it got, at the least the caller, says so, and still serves every index. Run in a
// child process, whose limits end with it.
struct LimitCase {
    const char* name;
    std::size_t stack_bytes;  // each new thread's stack
    std::size_t room_bytes;   // address space left beyond what the child has mapped
    unsigned min_threads, max_threads;
};

class RowPoolLimitTest : public ::testing::TestWithParam<LimitCase> {};

std::atomic<unsigned> reported_requested{0};
std::atomic<unsigned> reported_started{0};

// Gives new threads stacks of c.stack_bytes and leaves c.room_bytes of address space: 0 when set,
// else the child's exit status for limits not set.
int limit_address_space(const LimitCase& c) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, c.stack_bytes) != 0 ||
        pthread_setattr_default_np(&attr) != 0) {
        return 10;
    }
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    const rlimit as{
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + c.room_bytes,
        RLIM_INFINITY};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) {
        return 11;
    }
    return 0;
}

// The child's checks, as its exit status: 0 when all hold.
int child_under_limit(const LimitCase& c) {
    if (const int limited = limit_address_space(c); limited != 0) {
        return limited;
    }
    RowPool::set_shortfall_handler([](unsigned requested, unsigned started) {
        reported_requested = requested;
        reported_started = started;
    });
    // Threads are started as a job wants them: rows that each take far longer than the share
    // ask for every thread at once.
    constexpr unsigned kAsked = 64;
    RowPool pool(kAsked, std::chrono::microseconds(1));
    constexpr int kCount = 2000;
    std::vector<std::atomic<int>> seen(kCount);
    pool.run(
        kCount, [] { return false; },
        [&](int index, unsigned) {
            ++seen[index];
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
    for (const std::atomic<int>& n : seen) {
        if (n != 1) {
            return 14;
        }
    }
    if (pool.threads() < c.min_threads || pool.threads() > c.max_threads ||
        pool.started_workers() + 1 != pool.threads()) {
        return 12;
    }
    if (reported_requested != kAsked || reported_started != pool.threads()) {
        return 13;
    }
    return 0;
}

// Runs check(c) in a child process, whose limits end with it; its exit status is the check's
// outcome (0: passed), explained by `codes`.
void expect_child_passes(int (*check)(const LimitCase&), const LimitCase& c, const char* codes) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(check(c));
    }
    int status = 0;
    ASSERT_TRUE(test_support::wait_child(child, &status, 120000)) << "the child did not finish";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << codes;
}

TEST_P(RowPoolLimitTest, GoesOnWithTheThreadsItGets) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    expect_child_passes(child_under_limit, GetParam(),
                        "10/11: limits not set, 12: thread count out of range, 13: shortfall not "
                        "reported, 14: an index not served once");
}

// The table build's parts under the same limits: whatever threads the system refuses, the caller
// takes their parts, and every entry is served once.
int split_under_limit(const LimitCase& c) {
    if (const int limited = limit_address_space(c); limited != 0) {
        return limited;
    }
    constexpr std::size_t kCount = std::size_t{1} << 20;  // 64 parts' worth
    std::vector<std::atomic<unsigned char>> seen(kCount);
    std::atomic<int> parts{0};
    split_over_threads(kCount, 64, [&](std::size_t begin, std::size_t end) {
        ++parts;
        for (std::size_t j = begin; j < end; ++j) {
            ++seen[j];
        }
    });
    for (const std::atomic<unsigned char>& n : seen) {
        if (n != 1) {
            return 14;
        }
    }
    return parts.load() >= 1 && parts.load() <= 64 ? 0 : 15;
}

TEST_P(RowPoolLimitTest, SplitWorkIsDoneWithTheThreadsItGets) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    expect_child_passes(split_under_limit, GetParam(),
                        "10/11: limits not set, 14: an entry not served once, 15: parts out of "
                        "range");
}

INSTANTIATE_TEST_SUITE_P(Limits, RowPoolLimitTest,
                         ::testing::Values(LimitCase{"room_for_some", 8u << 20, 160u << 20, 2, 63},
                                           LimitCase{"room_for_none", 1u << 30, 256u << 20, 1, 1}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vortelle
