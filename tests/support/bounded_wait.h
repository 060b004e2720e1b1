#pragma once
// Waits for child processes and for the reading ends of pipes and terminals, each with a bound: a
// child that never ends, or a writer that never comes, fails the test instead of hanging it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

using WaitClock = std::chrono::steady_clock;

inline WaitClock::time_point deadline_in(int ms) {
    return WaitClock::now() + std::chrono::milliseconds(ms);
}

// Milliseconds left before `deadline`, for poll(): 0 once it has passed.
inline int ms_left(WaitClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A descriptor that becomes readable once `pid` has ended; -1 where the kernel has none, or
// where the process is gone and reaped already (ESRCH).
inline int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether `pid` ended within `deadline`, without reaping it.
inline bool child_ends_by(pid_t pid, WaitClock::time_point deadline) {
    const int pidfd = open_pidfd(pid);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r;
        while ((r = ::poll(&p, 1, ms_left(deadline))) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        return r > 0;
    }
    // No pidfd: ask again every few milliseconds.
    siginfo_t info{};
    while (true) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return errno != EINTR;  // no such child: nothing left to wait for
        }
        if (info.si_pid == pid) {
            return true;
        }
        if (WaitClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Reaps the child `pid` (status and usage as wait4 gives them) if it ends within timeout_ms.
// One still running then is killed and reaped, and false returned.
inline bool wait_child(pid_t pid, int* status, int timeout_ms, rusage* usage = nullptr) {
    const bool ended = child_ends_by(pid, deadline_in(timeout_ms));
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    pid_t got;
    while ((got = ::wait4(pid, status, 0, usage)) < 0 && errno == EINTR) {
    }
    return ended && got == pid;
}

enum class ReadEnd {
    End,        // every writer has gone (end of file; EIO from a terminal's master side)
    ChildGone,  // `child` ended and nothing is left to read: it never opened its end
    TimedOut,
    Failed,  // errno says why
};

// Appends what `fd` gives to `out` until its writers have all gone, for at most timeout_ms. With
// `child`, stops too once that process has ended with nothing left in the pipe: a named pipe that
// no writer ever opened shows no end of file to a reader that opened it without waiting.
inline ReadEnd read_to_end(int fd, std::string* out, int timeout_ms, pid_t child = -1) {
    const auto deadline = deadline_in(timeout_ms);
    int pidfd = child > 0 ? open_pidfd(child) : -1;
    bool child_gone = child > 0 && pidfd < 0 && errno == ESRCH;
    const auto done = [&pidfd](ReadEnd e) {
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        return e;
    };
    char buf[65536];
    while (true) {
        pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Once the child has gone, one last look whether it left anything.
        const int r = ::poll(p, pidfd >= 0 ? 2 : 1, child_gone ? 0 : ms_left(deadline));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return done(ReadEnd::Failed);
        }
        if (p[0].revents != 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                out->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno == EIO) {
                return done(ReadEnd::End);
            } else if (errno != EAGAIN && errno != EINTR) {
                return done(ReadEnd::Failed);
            }
            continue;
        }
        if (child_gone) {
            return done(ReadEnd::ChildGone);
        }
        if (pidfd >= 0 && p[1].revents != 0) {
            ::close(pidfd);
            pidfd = -1;
            child_gone = true;
            continue;
        }
        if (ms_left(deadline) == 0) {
            return done(ReadEnd::TimedOut);
        }
    }
}

inline const char* read_end_name(ReadEnd e) {
    switch (e) {
        case ReadEnd::End:
            return "end";
        case ReadEnd::ChildGone:
            return "the writer ended without opening the pipe";
        case ReadEnd::TimedOut:
            return "timed out";
        case ReadEnd::Failed:
            return "read failed";
    }
    return "?";
}

// A named pipe without a writer (or reader): opening it without O_NONBLOCK would wait for the
// other end. The code under test must not; if it ever does, the other end is let in after a
// while, so the open returns and the test fails instead of hanging.
class FifoUnblocker {
  public:
    explicit FifoUnblocker(std::string path, int after_ms = 10000) : path_(std::move(path)) {
        watchdog_ = std::thread([this, after_ms] {
            std::unique_lock lock(m_);
            if (!cv_.wait_for(lock, std::chrono::milliseconds(after_ms),
                              [this] { return done_; })) {
                waited_ = true;
                // Both ends at once, without waiting: whichever end an open waits for is here.
                const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    ~FifoUnblocker() { finish(); }
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;
    // True when the watchdog had to step in.
    bool finish() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (watchdog_.joinable()) {
            watchdog_.join();
        }
        return waited_;
    }

  private:
    std::string path_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool waited_ = false;
    std::thread watchdog_;
};

}  // namespace test_support
