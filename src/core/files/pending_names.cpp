// The hidden names of new files still being written, and the signal handler that removes them
// before the program ends.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/files/output_file.h"
#include "core/files/output_file_parts.h"

namespace vortelle {

namespace {

// Fixed room, lock-free slots, so the handler touches nothing that a thread may hold half
// changed.
constexpr int kPendingSlots = 16;
constexpr std::size_t kPendingPathBytes = 4096;

struct PendingName {
    enum : int { Free, Filling, Set };
    std::atomic<int> state{Free};
    char path[kPendingPathBytes];
};

PendingName g_pending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: unlink and raise only. The handler was installed with SA_RESETHAND and
// SA_NODEFER, so the signal raised again takes its default action at once.
extern "C" void remove_pending_and_end(int sig) {
    for (PendingName& p : g_pending) {
        if (p.state.load(std::memory_order_acquire) == PendingName::Set) {
            ::unlink(p.path);
        }
    }
    ::raise(sig);
}

}  // namespace

namespace output_detail {

// Absolute, since the window may change its current folder meanwhile. Without room the name is
// only removed by the program itself.
int remember_pending(const std::string& name) {
    std::string full = name;
    if (full.empty() || full.front() != '/') {
        const std::string here = current_folder();
        if (here.empty()) {
            return -1;
        }
        full = here + "/" + full;
    }
    if (full.size() >= kPendingPathBytes) {
        return -1;
    }
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = PendingName::Free;
        if (g_pending[i].state.compare_exchange_strong(expected, PendingName::Filling)) {
            std::memcpy(g_pending[i].path, full.c_str(), full.size() + 1);
            g_pending[i].state.store(PendingName::Set, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void forget_pending(int& slot) noexcept {
    if (slot >= 0) {
        g_pending[slot].state.store(PendingName::Free, std::memory_order_release);
        slot = -1;
    }
}

}  // namespace output_detail

void remove_unfinished_files_on_signals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
            (old.sa_flags & SA_SIGINFO) != 0) {
            continue;  // ignored (nohup) or someone else's: left alone
        }
        struct sigaction action {};
        action.sa_handler = remove_pending_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace vortelle
