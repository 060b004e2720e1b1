#include "core/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

namespace vortelle {

namespace {

[[noreturn]] void cannot_create(const std::string& path, int err, const std::string& reason = {}) {
    throw OutputError(OutputError::Kind::CannotCreate, path, err, reason);
}

[[noreturn]] void write_failed(const std::string& path, int err) {
    throw OutputError(OutputError::Kind::WriteFailed, path, err);
}

// Calls step(bytes, size), a write or pwrite of some of them, until every byte is out. A step
// that writes nothing means the device is full.
template <typename Step>
void write_all(const std::string& path, const char* p, std::size_t size, Step step) {
    while (size > 0) {
        const ssize_t n = step(p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            write_failed(path, errno);
        }
        if (n == 0) {
            write_failed(path, ENOSPC);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The folder part of a name: "." for a bare name.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the symlink at `link` points, relative targets taken from the link's own folder.
std::string follow(const std::string& link) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            const std::string to(buf.data(), static_cast<std::size_t>(n));
            if (!to.empty() && to.front() == '/') {
                return to;
            }
            return folder_of(link) + "/" + to;
        }
        buf.resize(buf.size() * 2);
    }
}

// A name of the new file, beside the one it replaces, that nothing else uses. The umask applies
// to its mode as to any new file.
int create_beside(const std::string& final_path, std::string& temp_path) {
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               static_cast<std::uint64_t>(std::time(nullptr))};
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string folder = folder_of(final_path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/.vortelle-";
        for (int i = 0; i < 8; ++i) {
            name += kLetters[random() % (sizeof kLetters - 1)];
        }
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            temp_path = std::move(name);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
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

std::string OutputError::message(Kind kind, const std::string& path, const std::string& reason) {
    switch (kind) {
        case Kind::CannotCreate:
            return "Cannot create file " + path + (reason.empty() ? "" : ": " + reason);
        case Kind::NoReader:
            return "Cannot write to " + path + ": it is a named pipe that no program reads";
        case Kind::WriteFailed:
            break;
    }
    return "Stream write error";
}

OutputError::OutputError(Kind kind, std::string path, int err, const std::string& reason)
    : VortelleError(message(kind, path, reason)),
      kind_(kind),
      path_(std::move(path)),
      errno_(err),
      reason_(reason) {}

OutputFile::OutputFile(int fd, Target target, std::string path, std::string final_path,
                       std::string temp_path)
    : fd_(fd),
      target_(target),
      path_(std::move(path)),
      final_path_(std::move(final_path)),
      temp_path_(std::move(temp_path)) {}

OutputFile OutputFile::open(const std::string& path) {
    // The system would silently take the name only up to an embedded NUL.
    if (path.empty() || path.find('\0') != std::string::npos) {
        cannot_create(path, path.empty() ? ENOENT : EINVAL);
    }
    if (path.back() == '/') {
        cannot_create(path, EISDIR);
    }
    std::string name = path;
    // As many links as the system itself follows before it gives up with ELOOP.
    constexpr int kMaxLinks = 40;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                cannot_create(path, errno);
            }
            break;  // nothing of that name yet: a new file, if its folder exists
        }
        if (S_ISLNK(st.st_mode)) {
            if (links == kMaxLinks) {
                cannot_create(path, ELOOP);
            }
            std::string next = follow(name);
            if (next.empty()) {
                cannot_create(path, errno);
            }
            name = std::move(next);
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            std::string temp;
            const int fd = create_beside(name, temp);
            if (fd < 0) {
                cannot_create(path, errno);
            }
            // The new file takes the place of the old one, so it keeps its owner and mode where
            // the system lets it; a failure here only leaves the new file's own.
            [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
            [[maybe_unused]] const int moded = ::fchmod(fd, st.st_mode & 07777);
            return OutputFile(fd, Target::File, path, name, std::move(temp));
        }
        if (S_ISDIR(st.st_mode)) {
            cannot_create(path, EISDIR);
        }
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            // A block device would be overwritten from its first byte, a socket cannot be opened.
            cannot_create(path, 0,
                          S_ISBLK(st.st_mode) ? "it is a block device, not a regular file"
                                              : "it is a socket, not a regular file");
        }
        const bool pipe = S_ISFIFO(st.st_mode);
        // O_NONBLOCK: a named pipe without a reader fails with ENXIO instead of waiting.
        int fd;
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (pipe && errno == ENXIO) {
                throw OutputError(OutputError::Kind::NoReader, path, ENXIO);
            }
            cannot_create(path, errno);
        }
        // The name may have changed hands since it was looked at: write into what was looked at
        // only, never into a regular file without replacing it.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int err = errno;
            ::close(fd);
            cannot_create(path, err);
        }
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(fd);
            cannot_create(path, 0, "it changed while it was being opened");
        }
        // From here on the device or pipe is written as usual, waiting for the other side.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int err = errno;
            ::close(fd);
            cannot_create(path, err);
        }
        return OutputFile(fd, pipe ? Target::Pipe : Target::Device, path, name, {});
    }
    std::string temp;
    const int fd = create_beside(name, temp);
    if (fd < 0) {
        cannot_create(path, errno);
    }
    return OutputFile(fd, Target::File, path, name, std::move(temp));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(other.target_),
      path_(std::move(other.path_)),
      final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)) {
    other.temp_path_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        target_ = other.target_;
        path_ = std::move(other.path_);
        final_path_ = std::move(other.final_path_);
        temp_path_ = std::move(other.temp_path_);
        other.temp_path_.clear();
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

void OutputFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        write_failed(path_, EBADF);
    }
    const auto* p = static_cast<const char*>(data);
    if (target_ == Target::Pipe) {
        PipeSignalHold hold;
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int err = errno;
                if (err == EPIPE) {
                    hold.broken();
                }
                write_failed(path_, err);
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return;
    }
    write_all(path_, p, size, [this](const char* q, std::size_t n) { return ::write(fd_, q, n); });
}

void OutputFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0 || target_ != Target::File) {
        write_failed(path_, fd_ < 0 ? EBADF : ESPIPE);
    }
    write_all(path_, static_cast<const char*>(data), size,
              [this, &offset](const char* q, std::size_t n) {
                  const ssize_t done = ::pwrite(fd_, q, n, static_cast<off_t>(offset));
                  if (done > 0) {
                      offset += static_cast<std::uint64_t>(done);
                  }
                  return done;
              });
}

void OutputFile::commit() {
    if (fd_ < 0) {
        write_failed(path_, EBADF);
    }
    if (target_ != Target::File) {
        // Linux releases the descriptor even when close reports an error, so never retry it.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) {
            write_failed(path_, errno);
        }
        return;
    }
    // On the disk before it takes the name: after a crash the name holds the old picture or the
    // new one, never a part.
    if (::fdatasync(fd_) != 0) {
        write_failed(path_, errno);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        write_failed(path_, errno);
    }
    // Whatever took the name while the picture was written must not be replaced unless it is a
    // regular file too.
    struct stat st {};
    if (::lstat(final_path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        cannot_create(path_, 0, "it changed while the picture was written");
    }
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        write_failed(path_, errno);
    }
    temp_path_.clear();
}

}  // namespace vortelle
