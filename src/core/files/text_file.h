#pragma once
// 8-bit text files with the classic line rules: a line ends at CR (an LF right after it belongs
// to the line end, a lone LF is text), and a byte 26 ends the file for reading.
//
// Every failure raises InOutError with a small code; the codes and messages are the ones users
// have always seen in the error box, so the mapping from errno is part of the interface.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/common/errors.h"

namespace vortelle {

// I/O error codes shown to the user.
inline constexpr int kIoFileNotFound = 2;
inline constexpr int kIoInvalidFilename = 3;
inline constexpr int kIoTooManyOpenFiles = 4;
inline constexpr int kIoAccessDenied = 5;
inline constexpr int kIoReadBeyondEnd = 100;
inline constexpr int kIoDiskFull = 101;
inline constexpr int kIoFileNotOpen = 103;
inline constexpr int kIoNotOpenForInput = 104;
inline constexpr int kIoNotOpenForOutput = 105;
inline constexpr int kIoInvalidNumericInput = 106;
// A file held open by another program for writing (the sharing violation of other systems).
inline constexpr int kIoSharingViolation = 32;

// Message for an I/O error code: the fixed texts above, otherwise "I/O error %d".
std::string io_error_message(int code);

// Maps an errno value onto the codes above:
//   ENOENT                                   -> 2  "File not found"
//   ENAMETOOLONG, ENOTDIR, ELOOP, EINVAL,
//   EILSEQ                                   -> 3  "Invalid filename" (the system cannot
//                                                  resolve or store the name itself)
//   EMFILE, ENFILE                           -> 4  "Too many open files"
//   EACCES, EPERM, EROFS, EISDIR             -> 5  "File access denied" (a folder is not a file
//                                                  one may open, as elsewhere)
//   ETXTBSY                                  -> 32 (the file is in use by a running program)
//   ENOSPC, EDQUOT                           -> 101 "Disk full" (a full quota is full to the user)
//   anything else                            -> the errno value itself ("I/O error %d")
int io_code_from_errno(int err);

class InOutError : public VortelleError {
  public:
    explicit InOutError(int code);
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// The longest line a text file may hold, line end not counted. Lines are read whole into memory,
// so without a cap a file of endless bytes (a device, or a name line gigabytes long) would eat
// all memory before any error.
inline constexpr std::size_t kMaxLineBytes = 65536;

// Raised as soon as a line grows past kMaxLineBytes, whoever is reading it.
class LineTooLongError : public VortelleError {
  public:
    LineTooLongError();
};

// Raised where a regular file is needed and the name is a named pipe, a device or a socket:
// "<path> is a named pipe, not a regular file".
class NotRegularFileError : public VortelleError {
  public:
    NotRegularFileError(const std::string& path, unsigned file_type);
};

// What open_read accepts besides regular files.
enum class FileKinds {
    // Regular files (a symlink to one is one) and nothing else. Anything else is refused before a
    // byte is read, and opening never waits: a named pipe without a writer cannot hang the window,
    // and a device is never read.
    Regular,
    // Also pipes, devices and standard input, read as a stream once from the start. Opening a
    // named pipe waits for its writer, as any command-line tool does.
    Streams,
};

// One open text file, read sequentially or appended to. Movable, not copyable; the destructor
// closes the file and ignores errors there (call close() to see them).
class TextFile {
  public:
    // peek() and get() return this at the end of the file: no byte left, or a byte 26 next.
    static constexpr int kEnd = -1;
    static constexpr unsigned char kEofByte = 26;

    // Opens an existing file for reading from its start. A folder raises 5 "File access denied",
    // a file of a kind that kinds does not take raises NotRegularFileError.
    static TextFile open_read(const std::string& path, FileKinds kinds = FileKinds::Regular);
    // Reads the bytes as the text of a file opened for reading; nothing is written anywhere.
    static TextFile from_bytes(std::string bytes);
    // Opens an existing file for appending (it is never created). A regular file is locked
    // (flock, exclusive) until closed, waiting for any other appender to finish: two windows
    // saving into one file take turns. When its last 128 bytes (the whole file when shorter)
    // hold a byte 26, the file is then cut at the first such byte.
    // A character device is written into as it is (/dev/full reports 101 "Disk full"); a named
    // pipe or a socket raises NotRegularFileError at once: no appending to them could finish
    // safely, and opening never waits for a reader.
    static TextFile open_append(const std::string& path);

    TextFile(TextFile&& other) noexcept;
    TextFile& operator=(TextFile&& other) noexcept;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();

    // The next byte (0..255) without consuming it, or kEnd. A byte 26 is never consumed.
    int peek();
    // Consumes and returns the next byte, or returns kEnd and consumes nothing. Consuming the
    // byte that makes its line longer than kMaxLineBytes raises LineTooLongError.
    int get();

    // The text of the current line without its line end; "" at the end of the file. A line
    // longer than kMaxLineBytes raises LineTooLongError once that many bytes are read.
    std::string read_line();
    // Moves past the current line and its line end; does nothing at the end of the file. The
    // line length is checked as in read_line.
    void skip_line();
    // True only when the next byte is 26 or no byte is left. Line ends are not skipped, so an
    // empty last line still counts as a line.
    bool eof();

    // Writes the bytes at the end of a file opened for appending, all of them or none: one
    // write call (O_APPEND, so no other appender's bytes land inside them), continued only after
    // a short write. When it fails (a full disk, a file size limit, an I/O error), a regular file
    // is cut back to its length before the call and the error raised. Unbuffered, so a failure
    // leaves in the file everything written by earlier calls.
    // Reading a file opened for appending raises 104, writing one opened for reading 105, and
    // either on a closed file 103 ("I/O error %d").
    void write(std::string_view bytes);

    // Closes the file, reporting a failure. Further calls do nothing.
    void close();

    bool is_open() const noexcept { return open_; }

  private:
    enum class Mode { Read, Append };
    TextFile(int fd, Mode mode) : fd_(fd), open_(true), mode_(mode) {}
    void require(Mode mode) const;  // raises 103, 104 or 105 when the file cannot serve mode
    bool fill();                    // reads more bytes into the buffer; false when none are left
    void consume_line(std::string* text);  // read_line and skip_line; text may be null
    void count_line_bytes(std::size_t n);  // adds to the current line; raises past the cap
    void take_state(TextFile& other) noexcept;
    const unsigned char* data() const noexcept {
        return in_memory_ ? reinterpret_cast<const unsigned char*>(memory_.data()) : buf_.data();
    }
    void release() noexcept;

    int fd_ = -1;  // -1 for a closed file and for bytes read from memory
    bool open_ = false;
    bool in_memory_ = false;  // the bytes are memory_, all of them from the start
    bool regular_ = false;    // a regular file: a failed write can be cut back
    Mode mode_ = Mode::Read;
    std::size_t pos_ = 0;         // next unread byte in data()
    std::size_t len_ = 0;         // bytes held in data()
    bool at_end_ = false;         // the last read returned no bytes
    std::size_t line_bytes_ = 0;  // bytes of the current line consumed so far
    bool after_cr_ = false;       // the last byte consumed was a CR: an LF now ends that line
    std::string memory_;
    std::array<unsigned char, 4096> buf_{};
};

}  // namespace vortelle
