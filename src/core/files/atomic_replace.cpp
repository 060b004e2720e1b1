// A regular file, or nothing yet: the picture is written as a new file beside the name and
// renamed over it only when complete, so a failure leaves the old file as it was.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <random>
#include <utility>

#include "core/files/output_file.h"
#include "core/files/output_file_parts.h"

namespace vortelle {

using output_detail::cannot_create;
using output_detail::folder_of;
using output_detail::shown_folder;

namespace {

std::atomic<bool> g_unnamed_allowed{true};

bool has_capability(int cap) {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return ::geteuid() == 0;
    }
    return (data[cap / 32].effective & (1U << (cap % 32))) != 0;
}

// Where the new file of final_path is made, and whether it may take the name in the end: what
// the last rename would be refused is refused now, before any picture is made.
void require_replaceable(const std::string& path, const std::string& final_path,
                         const struct stat* old, struct stat& dir) {
    const std::string folder = folder_of(final_path);
    if (::stat(folder.c_str(), &dir) != 0) {
        cannot_create(path, errno);
    }
    if (!S_ISDIR(dir.st_mode)) {
        cannot_create(path, ENOTDIR);
    }
    // In a sticky folder only the file's owner, the folder's owner or a user with CAP_FOWNER
    // may replace a file.
    if (old != nullptr && (dir.st_mode & S_ISVTX) != 0 && old->st_uid != ::geteuid() &&
        dir.st_uid != ::geteuid() && !has_capability(CAP_FOWNER)) {
        cannot_create(path, EPERM,
                      "it belongs to another user, and its folder " + shown_folder(folder) +
                          " has the sticky bit set, so only the file's owner or the folder's "
                          "owner may replace it");
    }
}

std::string random_hidden_name(const std::string& folder) {
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               static_cast<std::uint64_t>(std::time(nullptr))};
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = folder + "/.vortelle-";
    for (int i = 0; i < 8; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    return name;
}

// A new file in the folder of final_path: without a name where the file system allows it, else
// with a hidden one that nothing else uses (temp_path). The umask applies to its mode as to any
// new file.
int create_beside(const std::string& final_path, std::string& temp_path) {
    const std::string folder = folder_of(final_path);
    // An unnamed file is given its name by descriptor, which needs CAP_DAC_READ_SEARCH, or
    // through /proc: without either it could be written but never put in place.
    const bool can_name =
        has_capability(CAP_DAC_READ_SEARCH) || ::access("/proc/self/fd", X_OK) == 0;
    if (g_unnamed_allowed.load(std::memory_order_relaxed) && can_name) {
        int fd;
        do {
            fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            temp_path.clear();
            return fd;
        }
        // Older kernels take O_TMPFILE for O_DIRECTORY (EISDIR); many file systems have no
        // unnamed files (EOPNOTSUPP). Anything else is the folder's own answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            return -1;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_hidden_name(folder);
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

}  // namespace

std::string output_detail::creation_refused(int err, const std::string& final_path,
                                            bool replacing) {
    if (err != EACCES && err != EPERM) {
        return {};
    }
    return "the folder " + shown_folder(folder_of(final_path)) +
           " does not allow a new file to be created" +
           (replacing ? ", and every file is written as a new file that then replaces the old one"
                      : "");
}

// Linking by descriptor needs CAP_DAC_READ_SEARCH; through /proc any owner of the descriptor
// may.
int output_detail::name_unnamed(int fd, const std::string& folder, std::string& name,
                                int& pending) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = random_hidden_name(folder);
        pending = remember_pending(name);
        int r = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (r != 0 && (errno == ENOENT || errno == EPERM || errno == EINVAL)) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (r == 0) {
            return 0;
        }
        const int err = errno;
        forget_pending(pending);
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void OutputFile::allow_unnamed_files(bool allowed) noexcept {
    g_unnamed_allowed.store(allowed, std::memory_order_relaxed);
}

OutputFile OutputFile::open_new(const std::string& path, const std::string& final_path,
                                const struct stat* old) {
    struct stat dir {};
    require_replaceable(path, final_path, old, dir);
    std::string temp;
    const int fd = create_beside(final_path, temp);
    if (fd < 0) {
        const int err = errno;
        cannot_create(path, err, output_detail::creation_refused(err, final_path, old != nullptr));
    }
    OutputFile out(fd, Target::File, path);
    out.final_path_ = final_path;
    out.temp_path_ = std::move(temp);
    if (!out.temp_path_.empty()) {
        out.pending_ = output_detail::remember_pending(out.temp_path_);
    }
    if (old != nullptr) {
        // The new file takes the place of the old one, so it keeps its owner and mode where
        // the system lets it; a failure here only leaves the new file's own.
        [[maybe_unused]] const int owned = ::fchown(fd, old->st_uid, old->st_gid);
        [[maybe_unused]] const int moded = ::fchmod(fd, old->st_mode & 07777);
    }
    return out;
}

}  // namespace vortelle
