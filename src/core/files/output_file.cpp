// An open output: moving it, writing into it, and putting the finished picture in place. How a
// name is opened is in output_target.cpp, atomic_replace.cpp and stream_target.cpp.

#include "core/files/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/files/output_file_parts.h"

namespace vortelle {

using output_detail::cannot_create;
using output_detail::forget_pending;
using output_detail::write_failed;

namespace {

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

}  // namespace

OutputFile::OutputFile(int fd, Target target, std::string path)
    : fd_(fd), target_(target), path_(std::move(path)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(other.target_),
      path_(std::move(other.path_)),
      final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)),
      pending_(std::exchange(other.pending_, -1)),
      completed_(std::exchange(other.completed_, false)),
      found_(other.found_),
      dev_(other.dev_),
      ino_(other.ino_),
      new_name_(std::move(other.new_name_)) {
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
        pending_ = std::exchange(other.pending_, -1);
        completed_ = std::exchange(other.completed_, false);
        found_ = other.found_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        new_name_ = std::move(other.new_name_);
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
    forget_pending(pending_);
    completed_ = false;
}

void OutputFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        write_failed(path_, EBADF);
    }
    const auto* p = static_cast<const char*>(data);
    if (target_ == Target::Pipe) {
        output_detail::write_pipe(fd_, path_, p, size);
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

void OutputFile::complete() {
    if (completed_ || target_ != Target::File) {
        return;
    }
    if (fd_ < 0) {
        write_failed(path_, EBADF);
    }
    // On the disk before it takes the name: after a crash the name holds the old picture or the
    // new one, never a part.
    if (::fsync(fd_) != 0) {
        write_failed(path_, errno);
    }
    if (temp_path_.empty()) {
        // The unnamed file gets a hidden name first: linking straight over an existing name is
        // not possible, and the rename replaces the old file in one step.
        std::string named;
        const std::string folder = output_detail::folder_of(final_path_);
        if (output_detail::name_unnamed(fd_, folder, named, pending_) != 0) {
            const int err = errno;
            cannot_create(path_, err, output_detail::creation_refused(err, final_path_, true));
        }
        temp_path_ = std::move(named);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        write_failed(path_, errno);
    }
    completed_ = true;
}

void OutputFile::commit() {
    if (target_ != Target::File) {
        if (fd_ < 0) {
            write_failed(path_, EBADF);
        }
        // Linux releases the descriptor even when close reports an error, so never retry it.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) {
            write_failed(path_, errno);
        }
        return;
    }
    if (!completed_ && fd_ < 0) {
        write_failed(path_, EBADF);
    }
    complete();
    // Whatever took the name while the picture was written must not be replaced unless it is a
    // regular file too.
    struct stat st {};
    if (::lstat(final_path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        cannot_create(path_, 0, "it changed while the picture was written");
    }
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        const int err = errno;
        cannot_create(path_, err, "the finished picture could not take its name");
    }
    temp_path_.clear();
    completed_ = false;
    forget_pending(pending_);
}

bool OutputFile::same_file(const OutputFile& other) const noexcept {
    return found_ == other.found_ && dev_ == other.dev_ && ino_ == other.ino_ &&
           new_name_ == other.new_name_;
}

bool OutputFile::is_file(const struct stat& st) const noexcept {
    return found_ && st.st_dev == dev_ && st.st_ino == ino_;
}

}  // namespace vortelle
