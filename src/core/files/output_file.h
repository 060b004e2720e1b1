#pragma once
// core/files: what is read and written (output files, pictures, counts, saved views, location
// files) and the text forms of numbers they hold.
//
// Opening an output file (a picture, a .npy file, a location file) for writing without harm to
// what the name stands for.
//
// A name is followed through symlinks to what it finally names:
//   - a regular file, or nothing yet (in an existing folder): a new file is written beside it and
//     renamed over the name only when complete, so a failure leaves the old file as it was. The
//     new file has no name until then where the file system allows it, so nothing is left behind
//     even when the program is killed; elsewhere it has a hidden name, removed again on failure
//     and, once remove_unfinished_files_on_signals() is in place, on SIGINT, SIGTERM and SIGHUP;
//   - a character device or a named pipe: written into directly, never replaced by a file. A
//     named pipe that no program reads is an error at once instead of a wait without end;
//   - anything else (a folder, a block device, a socket): refused, nothing is written.
// A symlink that another user planted in a sticky world-writable folder (/tmp) is not followed,
// as the kernel's protected_symlinks rule has it, and what the last rename would be refused is
// refused before any picture is made.
// Plain POSIX I/O, so the window and the batch renderer share it.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/errors.h"

namespace vortelle {

// A file name for a message: control bytes as \xNN, and with escape_backslash a backslash
// doubled, so that the message shows every byte of the name and no byte of it acts on a terminal.
std::string printable_name(std::string_view bytes, bool escape_backslash = false);

class OutputError : public VortelleError {
  public:
    enum class Kind {
        CannotCreate,  // "Cannot create file <path>", with the reason after a colon when it is
                       // the kind of file rather than an error of the system
        NoReader,      // "Cannot write to <path>: it is a named pipe that no program reads"
        WriteFailed,   // "Stream write error"
    };

    // err: the errno value behind the failure, 0 when there is none.
    OutputError(Kind kind, std::string path, int err, const std::string& reason = {});

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    int error_number() const noexcept { return errno_; }
    const std::string& reason() const noexcept { return reason_; }

    // The message for another showing of the same path (an escaped one, say), without the
    // system's text for error_number(), which what() adds in parentheses.
    static std::string message(Kind kind, const std::string& path, const std::string& reason);

  private:
    Kind kind_;
    std::string path_;
    int errno_;
    std::string reason_;
};

class OutputFile {
  public:
    // What the name turned out to be.
    enum class Target { File, Device, Pipe };

    // Opens path as described above. Raises OutputError (CannotCreate or NoReader).
    static OutputFile open(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without commit() a new file is removed again and the name keeps what it had.
    ~OutputFile();

    Target target() const noexcept { return target_; }

    // Writes all the bytes or raises OutputError(WriteFailed). A pipe whose reader went away is
    // such a failure, not a signal that ends the program.
    void write(const void* data, std::size_t size);
    // Writes all the bytes at that offset of a new file (Target::File only; devices and pipes
    // take their bytes in order), or raises OutputError(WriteFailed). The position write()
    // continues from does not move.
    void write_at(std::uint64_t offset, const void* data, std::size_t size);

    // Completes a new file without putting it in place: flushed to the disk, closed, and under
    // its hidden name, so that commit() has nothing left to fail but the rename. A program that
    // writes two files completes both before it commits either. Nothing for a device or pipe.
    // Raises OutputError when that fails; then the name keeps what it had.
    void complete();
    // Completes the picture (see complete()) and renames it over the name; a device or pipe is
    // closed. Raises OutputError when that fails.
    void commit();

    // Whether the two lead to one file: the same file found at open, or the same new name in
    // the same folder. Device and inode decide, not the spelling of the names.
    bool same_file(const OutputFile& other) const noexcept;
    // Whether st (of a file read, say) is what this one replaces or writes into.
    bool is_file(const struct stat& st) const noexcept;

    // Whether new files may start without a name (O_TMPFILE). Off, every new file has a hidden
    // name from the start, as on a file system that has no unnamed files; for tests of that way.
    static void allow_unnamed_files(bool allowed) noexcept;

  private:
    OutputFile(int fd, Target target, std::string path);
    static OutputFile open_new(const std::string& path, const std::string& final_path,
                               const struct stat* old);
    void discard() noexcept;

    int fd_ = -1;
    Target target_ = Target::File;
    std::string path_;        // as given, for messages
    std::string final_path_;  // the name at the end of any symlinks
    std::string temp_path_;   // the new file's hidden name, until renamed; empty when unnamed
    int pending_ = -1;        // its place among the names removed on a signal
    bool completed_ = false;  // complete() done: closed, under temp_path_, waiting for rename
    // What the name led to when opened (found_), or else the folder the new file goes into and
    // its name there.
    bool found_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::string new_name_;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the hidden names of new files still being written
// before the signal ends the program as it would have. A signal that is ignored or handled
// already is left as it is. Call once, early, from the program's main thread.
void remove_unfinished_files_on_signals();

}  // namespace vortelle
