#include "batch/shared_orbit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include "batch/render_output.h"
#include "batch/resolved_view.h"
#include "core/files/output_file.h"

namespace vortelle::batch {

namespace {

std::string join(const std::string& dir, const char* name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The exclusive lock on the orbit's lock file, released (by close) when it goes, as the kernel
// releases it when the process dies.
class OrbitLock {
  public:
    explicit OrbitLock(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throw BatchError("--keyframes", "cannot open the lock " + shown_path(path) + ": " +
                                                std::strerror(errno));
        }
    }
    ~OrbitLock() { ::close(fd_); }
    OrbitLock(const OrbitLock&) = delete;
    OrbitLock& operator=(const OrbitLock&) = delete;

    // Takes the lock, waiting while another process holds it. False when `interrupted` was set
    // first. The lock is tried every 50 ms rather than waited on in flock(), which a signal that
    // came just before the call could not interrupt.
    bool take(const std::atomic<bool>& interrupted, const std::function<void()>& on_wait) {
        bool waited = false;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                throw BatchError("--keyframes",
                                 "cannot lock " + shown_path(path_) + ": " + std::strerror(errno));
            }
            if (interrupted.load()) {
                return false;
            }
            if (!waited && on_wait) {
                on_wait();
            }
            waited = true;
            const timespec pause{0, 50'000'000};
            ::nanosleep(&pause, nullptr);
        }
        return !interrupted.load();
    }

  private:
    std::string path_;
    int fd_ = -1;
};

std::shared_ptr<const OrbitFile> try_open(const std::string& path, const OrbitNeeds& needs,
                                          std::string& why) {
    try {
        return OrbitFile::open(path, needs);
    } catch (const OrbitFileError& e) {
        why = e.what();
        return nullptr;
    }
}

void say(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "vortelle-render: %s: %s\n", shown_path(path).c_str(), what.c_str());
    std::fflush(stderr);
}

// Writes the orbit; false when interrupted.
bool compute_orbit(const SharedOrbitRun& run, const std::string& path, const OrbitNeeds& needs,
                   const std::atomic<bool>& interrupted) {
    const auto start = std::chrono::steady_clock::now();
    const FractionReport report = [&run](double f) {
        if (run.progress) {
            std::fprintf(stderr, "\r\033[Kshared reference orbit: %3d%%",
                         static_cast<int>(f * 100));
            std::fflush(stderr);
        }
    };
    bool done = false;
    try {
        done = write_orbit_file(path, needs, interrupted, report);
    } catch (const OutputError& e) {
        throw BatchError("", e.what());
    }
    if (run.progress) {
        std::fputc('\n', stderr);
    }
    if (done && !run.quiet) {
        char took[32];
        std::snprintf(
            took, sizeof took, "%.2f",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        say(path, "reference orbit computed (" + std::to_string(needs.limit) + " steps at " +
                      std::to_string(needs.precision) + " bits, " + orbit_type_names(needs.types) +
                      ") in " + took + " s");
    }
    return done;
}

}  // namespace

std::shared_ptr<const OrbitFile> shared_orbit(const SharedOrbitRun& run, const OrbitNeeds& needs,
                                              const std::atomic<bool>& interrupted) {
    const std::string path = join(run.dir, kOrbitFileName);
    std::string why;
    if (auto found = try_open(path, needs, why)) {
        return found;
    }
    OrbitLock lock(join(run.dir, kOrbitLockName));
    const auto on_wait = [&] {
        if (!run.quiet) {
            say(path, "another process is computing it; waiting");
        }
    };
    if (!lock.take(interrupted, on_wait)) {
        return nullptr;
    }
    // Whoever held the lock may have written it meanwhile.
    if (auto found = try_open(path, needs, why)) {
        return found;
    }
    if (why != "missing") {
        say(path, why + "; computing it again");
    }
    if (!compute_orbit(run, path, needs, interrupted)) {
        return nullptr;
    }
    if (auto written = try_open(path, needs, why)) {
        return written;
    }
    throw BatchError("", shown_path(path) + ": the orbit just written cannot be read: " + why);
}

}  // namespace vortelle::batch
