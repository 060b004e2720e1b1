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

#include "core/errors.h"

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

// One open text file, read sequentially or appended to. Movable, not copyable; the destructor
// closes the file and ignores errors there (call close() to see them).
class TextFile {
  public:
    // peek() and get() return this at the end of the file: no byte left, or a byte 26 next.
    static constexpr int kEnd = -1;
    static constexpr unsigned char kEofByte = 26;

    // Opens an existing file for reading from its start.
    static TextFile open_read(const std::string& path);
    // Opens an existing file for appending (it is never created). When its last 128 bytes (the
    // whole file when shorter) hold a byte 26, the file is first cut at the first such byte.
    static TextFile open_append(const std::string& path);

    TextFile(TextFile&& other) noexcept;
    TextFile& operator=(TextFile&& other) noexcept;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();

    // The next byte (0..255) without consuming it, or kEnd. A byte 26 is never consumed.
    int peek();
    // Consumes and returns the next byte, or returns kEnd and consumes nothing.
    int get();

    // The text of the current line without its line end; "" at the end of the file.
    std::string read_line();
    // Moves past the current line and its line end; does nothing at the end of the file.
    void skip_line();
    // True only when the next byte is 26 or no byte is left. Line ends are not skipped, so an
    // empty last line still counts as a line.
    bool eof();

    // Writes the bytes at the end of a file opened for appending; unbuffered, so a failure
    // leaves in the file everything written by earlier calls.
    // Reading a file opened for appending raises 104, writing one opened for reading 105, and
    // either on a closed file 103 ("I/O error %d").
    void write(std::string_view bytes);

    // Closes the file, reporting a failure. Further calls do nothing.
    void close();

    bool is_open() const noexcept { return fd_ >= 0; }

  private:
    enum class Mode { Read, Append };
    TextFile(int fd, Mode mode) : fd_(fd), mode_(mode) {}
    void require(Mode mode) const;  // raises 103, 104 or 105 when the file cannot serve mode
    bool fill();                    // reads more bytes into the buffer; false when none are left
    void release() noexcept;

    int fd_ = -1;
    Mode mode_ = Mode::Read;
    std::size_t pos_ = 0;  // next unread byte in buf_
    std::size_t len_ = 0;  // bytes held in buf_
    bool at_end_ = false;  // the last read returned no bytes
    std::array<unsigned char, 4096> buf_{};
};

}  // namespace vortelle
