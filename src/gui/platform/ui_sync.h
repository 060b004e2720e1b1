#pragma once
// The worker's requests to the user-interface thread.
//
// A worker hands a routine over and waits until the user-interface thread has run it, or, when it
// need not wait, posts it. Routines run in the order they were handed over. The
// user-interface thread runs it from its event loop, or, while it is itself waiting for the worker
// to end, from that wait: otherwise a worker blocked in a request and a user-interface thread
// blocked waiting for the worker would wait for each other for ever.
//
// The worker wakes the event loop through an eventfd watched by a socket notifier that lives on
// the user-interface thread, so no Qt object is touched from two threads; everything the threads
// share is guarded by this channel's own mutex.

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace vortelle::platform {

class UiRequestChannel : public QObject {
    Q_OBJECT
  public:
    // Create it on the user-interface thread.
    explicit UiRequestChannel(QObject* parent = nullptr);
    ~UiRequestChannel() override;

    // Worker side: runs `routine` on the user-interface thread and returns after it has run.
    void synchronize(const std::function<void()>& routine);

    // Worker side: queues `routine` to run on the user-interface thread and returns at once. It
    // runs before any routine handed over later; one still queued when the channel goes is
    // dropped, so it must not refer to the worker.
    void post(std::function<void()> routine);

    // Worker side: wakes a wait_until() so that it tests its condition again. Call it after
    // changing what that condition reads.
    void notify();

    // User-interface side: serves requests until `done` (tested under the channel's lock) holds.
    // Runs nothing else: no events, no other commands.
    void wait_until(const std::function<bool()>& done);

  private:
    void serve_pending();
    void wake_event_loop();
    void event_loop_woken();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_routines_;
    const std::function<void()>* pending_ = nullptr;
    std::uint64_t posted_ = 0;
    std::uint64_t served_ = 0;
    int wake_fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vortelle::platform
