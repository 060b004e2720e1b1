// What an output name leads to: the links followed by hand, each checked as the kernel checks
// the links it follows, and the kind of file at the end, which decides how it is written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/files/output_file.h"
#include "core/files/output_file_parts.h"

namespace vortelle {

using output_detail::cannot_create;
using output_detail::folder_of;

std::string output_detail::folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string output_detail::current_folder() {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return {};
    }
    return cwd;
}

namespace {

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

// The kernel's protected_symlinks rule: in a sticky folder that everyone may write to, a symlink
// is followed only when it belongs to the user or to the folder's owner. Anyone could have
// planted one there that leads to the user's own files.
void require_link_may_be_followed(const std::string& path, const std::string& link,
                                  const struct stat& st) {
    const std::string folder = folder_of(link);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
        cannot_create(path, errno);
    }
    const bool shared = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (shared && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid) {
        cannot_create(path, EACCES,
                      "the symlink " + output_detail::printable(link) +
                          " belongs to another user in the shared folder " +
                          output_detail::shown_folder(folder) + ", so it is not followed");
    }
}

// The system would silently take the name only up to an embedded NUL.
void require_usable_name(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        cannot_create(path, path.empty() ? ENOENT : EINVAL);
    }
    if (path.back() == '/') {
        cannot_create(path, EISDIR);
    }
}

// The end of the links, as followed by hand to learn the name that a new file replaces.
struct LinkEnd {
    std::string name;
    struct stat st {};   // what lstat says of name, when found
    bool found = false;  // false: nothing of that name (yet)
};

LinkEnd follow_links(const std::string& path) {
    LinkEnd end{path};
    // As many links as the system itself follows before it gives up with ELOOP.
    constexpr int kMaxLinks = 40;
    for (int links = 0;; ++links) {
        if (::lstat(end.name.c_str(), &end.st) != 0) {
            if (errno != ENOENT) {
                cannot_create(path, errno);
            }
            return end;
        }
        if (!S_ISLNK(end.st.st_mode)) {
            end.found = true;
            return end;
        }
        if (links == kMaxLinks) {
            cannot_create(path, ELOOP);
        }
        require_link_may_be_followed(path, end.name, end.st);
        std::string next = follow(end.name);
        if (next.empty()) {
            cannot_create(path, errno);
        }
        end.name = std::move(next);
    }
}

// What the kernel finds through the same links into st; false when there is nothing, which is
// an error when the links led somewhere. It also reaches what has no name to follow by hand:
// /dev/stdout leads to /proc/self/fd/1, whose text for a pipe is "pipe:[N]".
bool probe(const std::string& path, bool found, struct stat& st) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || found) {
            cannot_create(path, errno);
        }
        return false;
    }
    const int probed = ::fstat(fd, &st);
    const int probe_errno = errno;
    ::close(fd);
    if (probed != 0) {
        cannot_create(path, probe_errno);
    }
    return true;
}

// Only a regular file is replaced, only a character device or a named pipe written into.
void require_writable_kind(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        cannot_create(path, EISDIR);
    }
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        // A block device would be overwritten from its first byte, a socket cannot be opened.
        cannot_create(path, 0,
                      S_ISBLK(st.st_mode) ? "it is a block device, not a regular file"
                                          : "it is a socket, not a regular file");
    }
}

}  // namespace

OutputFile OutputFile::open(const std::string& path) {
    require_usable_name(path);
    const LinkEnd end = follow_links(path);
    struct stat st {};
    if (!probe(path, end.found, st)) {
        OutputFile out = open_new(path, end.name, nullptr);  // a new file, if its folder exists
        // A new name is known by its folder and its last part.
        struct stat folder {};
        if (::stat(folder_of(end.name).c_str(), &folder) == 0) {
            out.dev_ = folder.st_dev;
            out.ino_ = folder.st_ino;
        }
        const std::size_t slash = end.name.rfind('/');
        out.new_name_ = slash == std::string::npos ? end.name : end.name.substr(slash + 1);
        return out;
    }
    const bool same = end.found && st.st_dev == end.st.st_dev && st.st_ino == end.st.st_ino;
    if (S_ISREG(st.st_mode)) {
        if (!same) {
            output_detail::changed_while_opened(path);
        }
        OutputFile out = open_new(path, end.name, &st);
        out.found_ = true;
        out.dev_ = st.st_dev;
        out.ino_ = st.st_ino;
        return out;
    }
    require_writable_kind(path, st);
    if (end.found && !same) {
        output_detail::changed_while_opened(path);
    }
    const Target target = S_ISFIFO(st.st_mode) ? Target::Pipe : Target::Device;
    OutputFile out(output_detail::open_stream(path, st), target, path);
    out.final_path_ = end.name;
    out.found_ = true;
    out.dev_ = st.st_dev;
    out.ino_ = st.st_ino;
    return out;
}

}  // namespace vortelle
