#pragma once
// The render worker: one per render, running from its creation.

#include <atomic>
#include <functional>
#include <thread>

#include "core/render_engine.h"

class TFractForm;

class TFractThread {
  public:
    // Starts the run at once. `form` must outlive the worker.
    explicit TFractThread(TFractForm& form);
    // Waits for the run to end (serving its requests) and releases the thread.
    ~TFractThread();
    TFractThread(const TFractThread&) = delete;
    TFractThread& operator=(const TFractThread&) = delete;

    // The termination request, polled before every row and at every progress step.
    void Terminate() noexcept { terminated_.store(true); }
    bool Terminated() const noexcept { return terminated_.load(); }
    // Waits until the run has ended, carrying out the worker's requests to the user-interface
    // thread meanwhile. User-interface thread only.
    void WaitFor();
    bool Finished() const noexcept { return finished_.load(); }

    // How many threads share the rows of each pass (the worker is one of them).
    unsigned render_threads() const noexcept { return engine_.threads(); }

    // For tests: runs after each row of samples of a pass, on whichever render thread painted
    // it (the worker or one of its helpers).
    static inline std::function<void(TFractThread&, vortelle::PassKind, int row)> row_done_hook;

  private:
    void Execute();
    void run_pass_loop(vortelle::PassKind kind);
    void show_progress();
    void invalidate_form();
    void set_cursor(bool hourglass);

    TFractForm& form_;
    vortelle::RenderEngine engine_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
