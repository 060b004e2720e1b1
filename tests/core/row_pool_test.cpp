// The pool that shares the rows of a pass: order, stopping, failures, reuse.
#include "core/row_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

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

}  // namespace
}  // namespace vortelle
