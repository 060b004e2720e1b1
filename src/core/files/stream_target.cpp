// Character devices and named pipes: written into directly, never replaced by a file.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/files/output_file.h"
#include "core/files/output_file_parts.h"

namespace vortelle::output_detail {

namespace {

[[noreturn]] void close_and_fail(int fd, const std::string& path, int err) {
    ::close(fd);
    cannot_create(path, err);
}

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end the program without
// a word. Held back for this thread while writing, and a SIGPIPE that the write caused is taken
// off again, so the failure is reported as EPIPE instead.
class PipeSignalHold {
  public:
    PipeSignalHold() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~PipeSignalHold() {
        if (!held_) {
            return;
        }
        if (broken_ && !was_pending_) {
            const timespec none{};
            while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

    void broken() noexcept { broken_ = true; }

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool held_ = false;
    bool broken_ = false;
};

}  // namespace

int open_stream(const std::string& path, const struct stat& st) {
    // Opened through the name as given, so the kernel follows what cannot be followed by hand.
    // O_NONBLOCK: a named pipe without a reader fails with ENXIO instead of waiting.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (S_ISFIFO(st.st_mode) && errno == ENXIO) {
            throw OutputError(OutputError::Kind::NoReader, path, ENXIO);
        }
        cannot_create(path, errno);
    }
    // The name may have changed hands since it was looked at: write into what was looked at
    // only, never into a regular file without replacing it.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        close_and_fail(fd, path, errno);
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        changed_while_opened(path);
    }
    // From here on the device or pipe is written as usual, waiting for the other side.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_and_fail(fd, path, errno);
    }
    return fd;
}

void write_pipe(int fd, const std::string& path, const char* p, std::size_t size) {
    PipeSignalHold hold;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            if (err == EPIPE) {
                hold.broken();
            }
            write_failed(path, err);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace vortelle::output_detail
