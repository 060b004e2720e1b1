#include "gui/platform/ui_sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <exception>
#include <system_error>

#include "gui/platform/application.h"

namespace vortelle::platform {

UiRequestChannel::UiRequestChannel(QObject* parent) : QObject(parent) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    notifier_ = new QSocketNotifier(static_cast<qintptr>(wake_fd_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UiRequestChannel::event_loop_woken);
}

UiRequestChannel::~UiRequestChannel() {
    delete notifier_;
    notifier_ = nullptr;
    ::close(wake_fd_);
}

void UiRequestChannel::wake_event_loop() {
    const std::uint64_t one = 1;
    // The counter saturates only after 2^64 - 2 wake-ups; a failed write cannot lose a request,
    // since a waiting user-interface thread is woken through the condition variable as well.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void UiRequestChannel::event_loop_woken() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
    run_guarded([this] { serve_pending(); });
}

void UiRequestChannel::synchronize(const std::function<void()>& routine) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    pending_ = &routine;
    const std::uint64_t ticket = ++posted_;
    changed_.notify_all();
    // The event loop serves it unless a waiting user-interface thread gets there first.
    wake_event_loop();
    changed_.wait(lock, [this, ticket] { return served_ >= ticket; });
}

void UiRequestChannel::post(std::function<void()> routine) {
    {
        std::lock_guard lock(mutex_);
        posted_routines_.push_back(std::move(routine));
        changed_.notify_all();
    }
    wake_event_loop();
}

void UiRequestChannel::notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void UiRequestChannel::serve_pending() {
    std::unique_lock lock(mutex_);
    // Posted routines first: a waiting request was handed over after them.
    std::exception_ptr error;
    while (!posted_routines_.empty()) {
        const std::function<void()> posted = std::move(posted_routines_.front());
        posted_routines_.pop_front();
        lock.unlock();
        try {
            posted();
        } catch (...) {
            if (!error) {
                error = std::current_exception();
            }
        }
        lock.lock();
    }
    if (pending_ == nullptr) {
        lock.unlock();
        if (error) {
            std::rethrow_exception(error);
        }
        return;
    }
    const std::function<void()>* routine = pending_;
    lock.unlock();
    // The worker waits for this request whatever happens, so an error still completes it.
    try {
        (*routine)();
    } catch (...) {
        if (!error) {
            error = std::current_exception();
        }
    }
    lock.lock();
    pending_ = nullptr;
    ++served_;
    changed_.notify_all();
    lock.unlock();
    if (error) {
        std::rethrow_exception(error);
    }
}

void UiRequestChannel::wait_until(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pending_ != nullptr || !posted_routines_.empty()) {
            lock.unlock();
            serve_pending();
            lock.lock();
            continue;
        }
        if (done()) {
            return;
        }
        changed_.wait(lock);
    }
}

}  // namespace vortelle::platform
