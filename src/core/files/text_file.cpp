#include "core/files/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vortelle {

std::string io_error_message(int code) {
    switch (code) {
        case kIoFileNotFound:
            return "File not found";
        case kIoInvalidFilename:
            return "Invalid filename";
        case kIoTooManyOpenFiles:
            return "Too many open files";
        case kIoAccessDenied:
            return "File access denied";
        case kIoReadBeyondEnd:
            return "Read beyond end of file";
        case kIoDiskFull:
            return "Disk full";
        case kIoInvalidNumericInput:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}

int io_code_from_errno(int err) {
    switch (err) {
        case ENOENT:
            return kIoFileNotFound;
        case ENAMETOOLONG:
        case ENOTDIR:
        case ELOOP:
        case EINVAL:
        case EILSEQ:
            return kIoInvalidFilename;
        case EMFILE:
        case ENFILE:
            return kIoTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kIoAccessDenied;
        case ETXTBSY:
            return kIoSharingViolation;
        case ENOSPC:
        case EDQUOT:
            return kIoDiskFull;
        default:
            return err;
    }
}

InOutError::InOutError(int code) : VortelleError(io_error_message(code)), code_(code) {}

LineTooLongError::LineTooLongError()
    : VortelleError("Line too long in coordinates file (more than " +
                    std::to_string(kMaxLineBytes) + " bytes)") {}

namespace {

std::string file_type_name(unsigned file_type) {
    switch (file_type & S_IFMT) {
        case S_IFIFO:
            return "a named pipe";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "something else";
    }
}

}  // namespace

NotRegularFileError::NotRegularFileError(const std::string& path, unsigned file_type)
    : VortelleError(path + " is " + file_type_name(file_type) + ", not a regular file") {}

namespace {

[[noreturn]] void throw_errno() {
    throw InOutError(io_code_from_errno(errno));
}

int open_existing(const std::string& path, int flags) {
    // The system would silently take the name only up to an embedded NUL.
    if (path.find('\0') != std::string::npos) {
        throw InOutError(kIoInvalidFilename);
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all; say what it is rather than "I/O error 6".
        struct stat st {};
        if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            throw NotRegularFileError(path, st.st_mode);
        }
        errno = err;
        throw_errno();
    }
    return fd;
}

struct stat stat_open(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw_errno();
    }
    return st;
}

// Pipes and devices were opened without waiting; from here on they are written or read as
// usual, waiting for the other side.
void clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw_errno();
    }
}

}  // namespace

TextFile TextFile::open_read(const std::string& path, FileKinds kinds) {
    if (kinds == FileKinds::Regular) {
        // Looked at before opening, so a device is never opened at all (opening one may do
        // something, a tape rewinds); the descriptor is checked again below, as the name may
        // change hands in between.
        struct stat st {};
        if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            throw NotRegularFileError(path, st.st_mode);
        }
    }
    // O_NONBLOCK: opening a named pipe without a writer returns at once instead of waiting.
    const int nonblocking = kinds == FileKinds::Regular ? O_NONBLOCK : 0;
    TextFile f(open_existing(path, O_RDONLY | nonblocking), Mode::Read);
    const struct stat st = stat_open(f.fd_);
    // A folder opens for reading here; it is not a text file, so refuse it as a denied access.
    if (S_ISDIR(st.st_mode)) {
        throw InOutError(kIoAccessDenied);
    }
    if (kinds == FileKinds::Regular && !S_ISREG(st.st_mode)) {
        throw NotRegularFileError(path, st.st_mode);
    }
    return f;
}

TextFile TextFile::from_bytes(std::string bytes) {
    TextFile f(-1, Mode::Read);
    f.in_memory_ = true;
    f.memory_ = std::move(bytes);
    f.len_ = f.memory_.size();
    f.at_end_ = true;
    return f;
}

TextFile TextFile::open_append(const std::string& path) {
    // Read access as well: the tail is searched for a byte 26 before anything is written.
    // O_NONBLOCK: opening a named pipe must not wait for a reader.
    TextFile f(open_existing(path, O_RDWR | O_APPEND | O_NONBLOCK), Mode::Append);
    struct stat st = stat_open(f.fd_);
    if (S_ISCHR(st.st_mode)) {
        clear_nonblocking(f.fd_);
        return f;
    }
    if (!S_ISREG(st.st_mode)) {
        throw NotRegularFileError(path, st.st_mode);
    }
    f.regular_ = true;
    // Held until the file is closed: the cut below, each write and its undoing on failure see
    // the length that no other appender changes meanwhile.
    int locked;
    do {
        locked = ::flock(f.fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        throw_errno();
    }
    struct stat now {};
    if (::fstat(f.fd_, &now) != 0) {
        throw_errno();
    }
    st.st_size = now.st_size;  // as it is once the lock is held
    if (st.st_size > 0) {
        std::array<unsigned char, 128> tail{};
        const off_t start = std::max<off_t>(0, st.st_size - static_cast<off_t>(tail.size()));
        const auto want = static_cast<std::size_t>(st.st_size - start);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n =
                ::pread(f.fd_, tail.data() + got, want - got, start + static_cast<off_t>(got));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_errno();
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        const auto end = tail.begin() + static_cast<std::ptrdiff_t>(got);
        const auto hit = std::find(tail.begin(), end, kEofByte);
        if (hit != end) {
            const off_t cut = start + static_cast<off_t>(hit - tail.begin());
            if (::ftruncate(f.fd_, cut) != 0) {
                throw_errno();
            }
        }
    }
    return f;
}

void TextFile::take_state(TextFile& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    open_ = std::exchange(other.open_, false);
    in_memory_ = other.in_memory_;
    regular_ = other.regular_;
    mode_ = other.mode_;
    pos_ = other.pos_;
    len_ = other.len_;
    at_end_ = other.at_end_;
    line_bytes_ = other.line_bytes_;
    after_cr_ = other.after_cr_;
    memory_ = std::move(other.memory_);
    buf_ = other.buf_;
}

TextFile::TextFile(TextFile&& other) noexcept {
    take_state(other);
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
    if (this != &other) {
        release();
        take_state(other);
    }
    return *this;
}

TextFile::~TextFile() {
    release();
}

void TextFile::release() noexcept {
    open_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TextFile::close() {
    open_ = false;
    if (fd_ < 0) {
        return;
    }
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error, so never retry it.
    if (::close(fd) != 0 && errno != EINTR) {
        throw_errno();
    }
}

void TextFile::require(Mode mode) const {
    if (!open_) {
        throw InOutError(kIoFileNotOpen);
    }
    if (mode_ != mode) {
        throw InOutError(mode == Mode::Read ? kIoNotOpenForInput : kIoNotOpenForOutput);
    }
}

bool TextFile::fill() {
    require(Mode::Read);
    if (pos_ < len_) {
        return true;
    }
    if (at_end_) {
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno();
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        if (n == 0) {
            at_end_ = true;
            return false;
        }
        return true;
    }
}

int TextFile::peek() {
    if (!fill()) {
        return kEnd;
    }
    const unsigned char c = data()[pos_];
    return c == kEofByte ? kEnd : c;
}

void TextFile::count_line_bytes(std::size_t n) {
    line_bytes_ += n;
    if (line_bytes_ > kMaxLineBytes) {
        throw LineTooLongError();
    }
}

int TextFile::get() {
    const int c = peek();
    if (c == kEnd) {
        return c;
    }
    ++pos_;
    if (c == '\r') {
        line_bytes_ = 0;
        after_cr_ = true;
    } else if (c == '\n' && after_cr_) {
        after_cr_ = false;  // the LF of a CR LF line end
    } else {
        after_cr_ = false;
        count_line_bytes(1);
    }
    return c;
}

void TextFile::consume_line(std::string* text) {
    // The buffer is searched a stretch at a time rather than byte by byte: a listing reads every
    // byte of the file, and files of a million entries exist.
    while (fill()) {
        const unsigned char* begin = data() + pos_;
        const auto avail = len_ - pos_;
        const void* cr = std::memchr(begin, '\r', avail);
        const std::size_t to_cr =
            cr != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - begin)
                          : avail;
        const void* sub = std::memchr(begin, kEofByte, to_cr);
        const std::size_t run =
            sub != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(sub) - begin)
                : to_cr;
        if (run > 0) {
            // An LF right after a CR that get() consumed is that line's end, not text.
            const std::size_t lf = after_cr_ && *begin == '\n' ? 1 : 0;
            after_cr_ = false;
            count_line_bytes(run - lf);
            if (text != nullptr) {
                text->append(reinterpret_cast<const char*>(begin), run);
            }
            pos_ += run;
        }
        if (sub != nullptr) {
            return;  // a byte 26: the end of the file for reading
        }
        if (cr != nullptr) {
            ++pos_;
            line_bytes_ = 0;
            after_cr_ = false;
            if (peek() == '\n') {
                ++pos_;
            }
            return;
        }
    }
}

std::string TextFile::read_line() {
    std::string line;
    consume_line(&line);
    return line;
}

void TextFile::skip_line() {
    consume_line(nullptr);
}

bool TextFile::eof() {
    return peek() == kEnd;
}

void TextFile::write(std::string_view bytes) {
    require(Mode::Append);
    off_t old_length = 0;
    if (regular_) {
        old_length = stat_open(fd_).st_size;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            // Whatever part went in comes out again, so the file never keeps half an entry.
            // The lock keeps every other appender out until then.
            if (regular_ && ::ftruncate(fd_, old_length) != 0) {
                // Nothing more can be done here; the write's own error is the one to report.
            }
            errno = err;
            throw_errno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace vortelle
