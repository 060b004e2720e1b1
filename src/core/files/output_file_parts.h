#pragma once
// What the parts of OutputFile share: the messages, the names, the new file beside the old one,
// the device or pipe, and the names a signal removes. Private to output_*.cpp and
// pending_names.cpp; callers use core/files/output_file.h.

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace vortelle::output_detail {

// output_error.cpp
[[noreturn]] void cannot_create(const std::string& path, int err, const std::string& reason = {});
[[noreturn]] void write_failed(const std::string& path, int err);
// The name was looked at, then opened, and the two are not the same file.
[[noreturn]] void changed_while_opened(const std::string& path);
// A file name as a message shows it: bytes that a terminal would act on as \xNN.
std::string printable(const std::string& name);
// A folder as a message shows it: whole, since "." or "pictures" says little in a message box.
std::string shown_folder(const std::string& folder);

// output_target.cpp
// The folder part of a name: "." for a bare name.
std::string folder_of(const std::string& path);
// The current folder, or "" when the system cannot say.
std::string current_folder();

// atomic_replace.cpp
// The reason for a refused new file that says what is refused: the folder, not the file.
std::string creation_refused(int err, const std::string& final_path, bool replacing);
// Gives the unnamed file fd a hidden name in folder, kept in pending for the signal handler.
// 0, or -1 with errno set.
int name_unnamed(int fd, const std::string& folder, std::string& name, int& pending);

// stream_target.cpp
// Opens the character device or named pipe that path led to when st was taken, for writing.
// Raises OutputError (CannotCreate or NoReader).
int open_stream(const std::string& path, const struct stat& st);
// Writes all the bytes into a pipe; a reader that went away is a failure, not SIGPIPE.
void write_pipe(int fd, const std::string& path, const char* p, std::size_t size);

// pending_names.cpp
// Keeps the name for the signal handler: its slot, or -1 when there is no room.
int remember_pending(const std::string& name);
void forget_pending(int& slot) noexcept;

}  // namespace vortelle::output_detail
