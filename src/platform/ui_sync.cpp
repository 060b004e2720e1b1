#include "platform/ui_sync.h"

#include <QMetaObject>
#include <exception>

namespace vortelle::platform {

UiRequestChannel::UiRequestChannel(QObject* parent) : QObject(parent) {}

void UiRequestChannel::synchronize(const std::function<void()>& routine) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    pending_ = &routine;
    const std::uint64_t ticket = ++posted_;
    changed_.notify_all();
    lock.unlock();
    // The event loop serves it unless a waiting user-interface thread gets there first.
    QMetaObject::invokeMethod(this, &UiRequestChannel::serve_pending, Qt::QueuedConnection);
    lock.lock();
    changed_.wait(lock, [this, ticket] { return served_ >= ticket; });
}

void UiRequestChannel::notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void UiRequestChannel::serve_pending() {
    std::unique_lock lock(mutex_);
    if (pending_ == nullptr) {
        return;
    }
    const std::function<void()>* routine = pending_;
    lock.unlock();
    // The worker waits for this request whatever happens, so an error still completes it.
    std::exception_ptr error;
    try {
        (*routine)();
    } catch (...) {
        error = std::current_exception();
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
        if (pending_ != nullptr) {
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
