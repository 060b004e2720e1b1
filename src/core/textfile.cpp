#include "core/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw_errno();
    }
    return fd;
}

}  // namespace

TextFile TextFile::open_read(const std::string& path) {
    TextFile f(open_existing(path, O_RDONLY), Mode::Read);
    // A folder opens for reading here; it is not a text file, so refuse it as a denied access.
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) {
        throw_errno();
    }
    if (S_ISDIR(st.st_mode)) {
        throw InOutError(kIoAccessDenied);
    }
    return f;
}

TextFile TextFile::open_append(const std::string& path) {
    // Read access as well: the tail is searched for a byte 26 before anything is written.
    TextFile f(open_existing(path, O_RDWR | O_APPEND), Mode::Append);
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) {
        throw_errno();
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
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

TextFile::TextFile(TextFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      pos_(other.pos_),
      len_(other.len_),
      at_end_(other.at_end_),
      buf_(other.buf_) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        pos_ = other.pos_;
        len_ = other.len_;
        at_end_ = other.at_end_;
        buf_ = other.buf_;
    }
    return *this;
}

TextFile::~TextFile() {
    release();
}

void TextFile::release() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TextFile::close() {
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
    if (fd_ < 0) {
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
    const unsigned char c = buf_[pos_];
    return c == kEofByte ? kEnd : c;
}

int TextFile::get() {
    const int c = peek();
    if (c != kEnd) {
        ++pos_;
    }
    return c;
}

std::string TextFile::read_line() {
    std::string line;
    for (;;) {
        const int c = get();
        if (c == kEnd) {
            return line;
        }
        if (c == '\r') {
            if (peek() == '\n') {
                ++pos_;
            }
            return line;
        }
        line.push_back(static_cast<char>(c));
    }
}

void TextFile::skip_line() {
    for (;;) {
        const int c = get();
        if (c == kEnd) {
            return;
        }
        if (c == '\r') {
            if (peek() == '\n') {
                ++pos_;
            }
            return;
        }
    }
}

bool TextFile::eof() {
    return peek() == kEnd;
}

void TextFile::write(std::string_view bytes) {
    require(Mode::Append);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace vortelle
