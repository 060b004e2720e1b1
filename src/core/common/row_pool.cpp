#include "core/common/row_pool.h"

#include <new>
#include <system_error>
#include <utility>

namespace vortelle {

namespace {

std::atomic<RowPool::ShortfallHandler> shortfall_handler{nullptr};

}  // namespace

void RowPool::set_shortfall_handler(ShortfallHandler handler) noexcept {
    shortfall_handler.store(handler);
}

RowPool::RowPool(unsigned threads) {
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(workers);
    for (unsigned t = 1; t <= workers; ++t) {
        try {
            workers_.emplace_back([this, t](std::stop_token token) { worker_loop(token, t); });
        } catch (const std::system_error&) {
            break;  // the system starts no more threads now; fewer threads only take longer
        } catch (const std::bad_alloc&) {
            break;  // no room for the thread's stack or state
        }
    }
    if (workers_.size() < workers) {
        if (const ShortfallHandler handler = shortfall_handler.load()) {
            handler(workers + 1, this->threads());
        }
    }
}

RowPool::~RowPool() {
    // Each jthread asks its worker to stop, which wakes it from the condition variable, and joins.
    for (std::jthread& w : workers_) {
        w.request_stop();
    }
    workers_.clear();
}

void RowPool::worker_loop(const std::stop_token& token, unsigned thread) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!wake_.wait(lock, token, [&] { return generation_ != seen; })) {
            return;  // stop requested
        }
        seen = generation_;
        const Job job = job_;
        lock.unlock();
        work(job, thread);
        lock.lock();
        if (--active_ == 0) {
            done_.notify_one();
        }
    }
}

void RowPool::work(const Job& job, unsigned thread) {
    while (!failed_.load(std::memory_order_relaxed)) {
        if ((*job.stop)()) {
            return;
        }
        const int index = next_.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.count) {
            return;
        }
        try {
            (*job.body)(index, thread);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
            failed_.store(true, std::memory_order_relaxed);
        }
    }
}

void RowPool::run(int count, const std::function<bool()>& stop,
                  const std::function<void(int, unsigned)>& body) {
    if (count <= 0) {
        return;
    }
    Job job{count, &stop, &body};
    {
        std::lock_guard lock(mutex_);
        job_ = job;
        next_.store(0, std::memory_order_relaxed);
        failed_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        active_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    work(job, 0);
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return active_ == 0; });
        error = std::exchange(error_, nullptr);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace vortelle
