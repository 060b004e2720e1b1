#pragma once
// A fixed set of threads that share out the rows of one pass.
//
// The calling thread takes part, so a pool of N threads starts N - 1 workers. Between jobs the
// workers sleep on a condition variable; within a job every thread takes the next index from one
// atomic counter, so indices are begun in rising order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vortelle {

class RowPool {
  public:
    // Told when a pool could start fewer threads than asked for; `started` counts the caller.
    using ShortfallHandler = void (*)(unsigned requested, unsigned started);

    // threads >= 1 (0 counts as 1): the caller plus threads - 1 workers. When the system refuses
    // a thread (a process or address-space limit reached), the pool goes on with the workers
    // started so far, at the least with the caller alone, and tells the shortfall handler.
    explicit RowPool(unsigned threads);
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    unsigned threads() const noexcept { return static_cast<unsigned>(workers_.size()) + 1; }

    // One handler for the whole program, set before pools are made; null for none.
    static void set_shortfall_handler(ShortfallHandler handler) noexcept;

    // Calls body(index, thread) for index = 0 .. count - 1, thread being 0 for the caller and
    // 1 .. threads() - 1 for the workers. Before taking an index each thread asks stop() and
    // quits when it says so; an index once taken is finished. Returns when every thread has
    // quit. If a body throws, the other threads take no further index and the first exception
    // is rethrown here. One job at a time, from one calling thread.
    void run(int count, const std::function<bool()>& stop,
             const std::function<void(int, unsigned)>& body);

  private:
    struct Job {
        int count = 0;
        const std::function<bool()>* stop = nullptr;
        const std::function<void(int, unsigned)>* body = nullptr;
    };

    void worker_loop(const std::stop_token& token, unsigned thread);
    void work(const Job& job, unsigned thread);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;  // one per job; workers wait for it to change
    unsigned active_ = 0;           // workers still in the current job
    Job job_;
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    // Last, so that the workers are joined before the state above goes away.
    std::vector<std::jthread> workers_;
};

}  // namespace vortelle
