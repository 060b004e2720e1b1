// Writing a picture over whatever a name stands for: files are replaced whole, devices and pipes
// are written into and stay what they are, the rest is refused; nothing waits without end.
#include "core/files/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "bounded_wait.h"
#include "file_fixture.h"
#include "output_targets.h"
#include "test_support.h"

namespace vortelle {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

const std::string kPicture = "BM new picture";

// What a name is before and after: its kind without following links, and its target's kind.
mode_t kind_of(const std::string& path, bool follow) {
    struct stat st {};
    const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return r == 0 ? (st.st_mode & S_IFMT) : 0;
}

struct TargetCase {
    const char* name;
    // Prepares the folder and returns the name to write to; an empty result skips the case.
    std::function<std::string(TempDir&)> prepare;
    // Or one of the shared setups, made at "out.bmp".
    const char* setup;
    // The outcome: the target written, or the error.
    std::optional<OutputFile::Target> target;
    std::optional<OutputError::Kind> error;
    int error_number;  // for a write failure
    // Checks the folder afterwards; `written` is what the pipe's reader got.
    std::function<void(TempDir&, const std::string& written)> check;
};

std::string make_node(TempDir& d, const char* name, mode_t mode, dev_t dev) {
    const std::string path = d.path(name);
    if (::mknod(path.c_str(), mode, dev) != 0) {
        return {};  // not permitted here
    }
    return path;
}

std::string link(TempDir& d, const std::string& to, const char* name) {
    const std::string path = d.path(name);
    EXPECT_EQ(::symlink(to.c_str(), path.c_str()), 0);
    return path;
}

std::string fifo(TempDir& d) {
    const std::string path = d.path("fifo");
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
}

// No new file left behind: only the names the case made.
void only_entries(TempDir& d, std::initializer_list<const char*> names) {
    std::set<std::string> seen;
    for (const auto& e : fs::directory_iterator(d.path(""))) {
        seen.insert(e.path().filename().string());
    }
    EXPECT_EQ(seen, std::set<std::string>(names.begin(), names.end()));
}

// New files made without a name, or with a hidden one as where the file system has no unnamed
// files, for as long as it lives.
class UnnamedFiles {
  public:
    explicit UnnamedFiles(bool allowed) { OutputFile::allow_unnamed_files(allowed); }
    ~UnnamedFiles() { OutputFile::allow_unnamed_files(true); }
    UnnamedFiles(const UnnamedFiles&) = delete;
    UnnamedFiles& operator=(const UnnamedFiles&) = delete;
};

// Whether the file system of folder makes unnamed files (O_TMPFILE).
bool has_unnamed_files(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

constexpr uid_t kNobody = 65534;

// Runs f in a child process as the unprivileged user "nobody"; returns what it wrote to the
// descriptor it is given, or a note of how it failed.
std::string as_nobody(const std::function<void(int)>& f) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(125);
        }
        f(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    const test_support::ReadEnd end = test_support::read_to_end(fds[0], &got, 60000);
    ::close(fds[0]);
    int status = 0;
    if (!test_support::wait_child(child, &status, end == test_support::ReadEnd::End ? 60000 : 0)) {
        return "the child did not finish";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the child failed";
    }
    return got;
}

class OutputFileTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OutputFileTest, WritesOnlyWhatMayBeWritten) {
    const TargetCase& c = GetParam();
    TempDir dir;
    int reader = -1;
    std::string path;
    if (c.setup != nullptr) {
        path = dir.path("out.bmp");
        const auto made =
            test_support::make_output_target(test_support::output_target(c.setup), path, &reader);
        ASSERT_NE(made, test_support::Made::Failed);
        if (made == test_support::Made::NoDeviceNodes) {
            path.clear();
        }
    } else {
        path = c.prepare(dir);
    }
    if (path.empty()) {
        GTEST_SKIP() << "device nodes cannot be made here";
    }
    // Run on another thread, so a wait without end fails the case instead of hanging the tests.
    // A detached one: the future of std::async would wait for it on the way out all the same.
    std::promise<std::optional<OutputError>> outcome;
    std::future<std::optional<OutputError>> run = outcome.get_future();
    std::thread([path, target = c.target, outcome = std::move(outcome)]() mutable {
        try {
            OutputFile out = OutputFile::open(path);
            EXPECT_EQ(out.target(), target);
            out.write(kPicture.data(), kPicture.size());
            out.commit();
        } catch (const OutputError& e) {
            outcome.set_value(e);
            return;
        }
        outcome.set_value(std::nullopt);
    }).detach();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "writing waited without end";
    const std::optional<OutputError> error = run.get();
    ASSERT_EQ(error.has_value(), c.error.has_value()) << (error ? error->what() : "no error");
    if (error) {
        EXPECT_EQ(error->kind(), *c.error) << error->what();
        EXPECT_EQ(error->path(), path);
        if (c.error_number != 0) {
            EXPECT_EQ(error->error_number(), c.error_number) << error->what();
        }
    }
    c.check(dir, test_support::read_all_and_close(reader));
}

const auto name_of = [](const ::testing::TestParamInfo<TargetCase>& info) {
    return std::string(info.param.name);
};

using Kind = OutputError::Kind;
using Target = OutputFile::Target;

INSTANTIATE_TEST_SUITE_P(
    Files, OutputFileTest,
    ::testing::Values(
        TargetCase{"new_name", [](TempDir& d) { return d.path("new.bmp"); }, nullptr, Target::File,
                   std::nullopt, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(d.read("new.bmp"), kPicture);
                       only_entries(d, {"new.bmp"});
                   }},
        TargetCase{"old_file_replaced_keeping_its_mode",
                   [](TempDir& d) {
                       const std::string p = d.write("old.bmp", "old");
                       ::chmod(p.c_str(), 0604);
                       return p;
                   },
                   nullptr, Target::File, std::nullopt, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(d.read("old.bmp"), kPicture);
                       struct stat st {};
                       ::stat(d.path("old.bmp").c_str(), &st);
                       EXPECT_EQ(st.st_mode & 07777, 0604U);
                       only_entries(d, {"old.bmp"});
                   }},
        TargetCase{"symlink_chain_to_a_file",
                   [](TempDir& d) {
                       d.write("real.bmp", "old");
                       link(d, "real.bmp", "middle");
                       return link(d, d.path("middle"), "link.bmp");
                   },
                   nullptr, Target::File, std::nullopt, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(d.read("real.bmp"), kPicture);
                       EXPECT_EQ(kind_of(d.path("link.bmp"), false), S_IFLNK);
                       EXPECT_EQ(kind_of(d.path("middle"), false), S_IFLNK);
                       only_entries(d, {"real.bmp", "middle", "link.bmp"});
                   }},
        TargetCase{"dangling_symlink_into_an_existing_folder",
                   [](TempDir& d) { return link(d, "made.bmp", "link.bmp"); }, nullptr,
                   Target::File, std::nullopt, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(d.read("made.bmp"), kPicture);
                       EXPECT_EQ(kind_of(d.path("link.bmp"), false), S_IFLNK);
                       only_entries(d, {"made.bmp", "link.bmp"});
                   }},
        TargetCase{"dangling_symlink_into_a_missing_folder",
                   [](TempDir& d) { return link(d, "nowhere/made.bmp", "link.bmp"); }, nullptr,
                   std::nullopt, Kind::CannotCreate, ENOENT,
                   [](TempDir& d, const std::string&) { only_entries(d, {"link.bmp"}); }},
        TargetCase{"missing_folder", [](TempDir& d) { return d.path("nowhere/x.bmp"); }, nullptr,
                   std::nullopt, Kind::CannotCreate, ENOENT,
                   [](TempDir& d, const std::string&) { only_entries(d, {}); }},
        TargetCase{"folder",
                   [](TempDir& d) {
                       fs::create_directory(d.path("dir.bmp"));
                       return d.path("dir.bmp");
                   },
                   nullptr, std::nullopt, Kind::CannotCreate, EISDIR,
                   [](TempDir& d, const std::string&) { only_entries(d, {"dir.bmp"}); }},
        TargetCase{"symlink_loop",
                   [](TempDir& d) {
                       link(d, d.path("b"), "a");
                       return link(d, d.path("a"), "b");
                   },
                   nullptr, std::nullopt, Kind::CannotCreate, ELOOP,
                   [](TempDir& d, const std::string&) {
                       only_entries(d, {"a", "b"});
                   }}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Nodes, OutputFileTest,
    ::testing::Values(
        TargetCase{"character_device_node", nullptr, "device", Target::Device, std::nullopt, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(kind_of(d.path("out.bmp"), false), S_IFCHR);
                       only_entries(d, {"out.bmp"});
                   }},
        // A full device node of its own: a writer that wrongly replaced the
        // target would replace this one, not the system's /dev/full.
        TargetCase{"symlink_to_a_full_device", nullptr, "link-full", Target::Device,
                   Kind::WriteFailed, ENOSPC,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(kind_of(d.path("out.bmp"), false), S_IFLNK);
                       EXPECT_EQ(kind_of(d.path("target"), false), S_IFCHR);
                       only_entries(d, {"target", "out.bmp"});
                   }},
        TargetCase{"named_pipe_with_a_reader", nullptr, "pipe-read", Target::Pipe, std::nullopt, 0,
                   [](TempDir& d, const std::string& written) {
                       EXPECT_EQ(written, kPicture);
                       EXPECT_EQ(kind_of(d.path("out.bmp"), false), S_IFIFO);
                       only_entries(d, {"out.bmp"});
                   }},
        TargetCase{"symlink_to_a_named_pipe_with_a_reader", nullptr, "link-pipe-read", Target::Pipe,
                   std::nullopt, 0,
                   [](TempDir& d, const std::string& written) {
                       EXPECT_EQ(written, kPicture);
                       EXPECT_EQ(kind_of(d.path("target"), false), S_IFIFO);
                       EXPECT_EQ(kind_of(d.path("out.bmp"), false), S_IFLNK);
                   }},
        TargetCase{"named_pipe_without_a_reader", nullptr, "pipe", std::nullopt, Kind::NoReader,
                   ENXIO,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(kind_of(d.path("out.bmp"), false), S_IFIFO);
                       only_entries(d, {"out.bmp"});
                   }},
        TargetCase{"symlink_to_a_named_pipe_without_a_reader", nullptr, "link-pipe", std::nullopt,
                   Kind::NoReader, ENXIO,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(kind_of(d.path("target"), false), S_IFIFO);
                       only_entries(d, {"target", "out.bmp"});
                   }},
        TargetCase{"block_device_node",
                   [](TempDir& d) {
                       // Major 60 is kept for local use: no driver behind
                       // it, so nothing real is at stake if it is ever opened.
                       return make_node(d, "disk.bmp", S_IFBLK | 0600, makedev(60, 0));
                   },
                   nullptr, std::nullopt, Kind::CannotCreate, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(kind_of(d.path("disk.bmp"), false), S_IFBLK);
                       only_entries(d, {"disk.bmp"});
                   }},
        TargetCase{"socket",
                   [](TempDir& d) {
                       const std::string p = d.path("sock.bmp");
                       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                       sockaddr_un addr{};
                       addr.sun_family = AF_UNIX;
                       std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
                       EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr),
                                 0);
                       ::close(fd);
                       return p;
                   },
                   nullptr, std::nullopt, Kind::CannotCreate, 0,
                   [](TempDir& d, const std::string&) {
                       EXPECT_EQ(kind_of(d.path("sock.bmp"), false), S_IFSOCK);
                       only_entries(d, {"sock.bmp"});
                   }}),
    name_of);

TEST(OutputFile, WithoutCommitTheOldFileStays) {
    TempDir dir;
    const std::string path = dir.write("old.bmp", "old");
    {
        OutputFile out = OutputFile::open(path);
        out.write(kPicture.data(), kPicture.size());
        OutputFile moved = std::move(out);  // the new file goes with the move, once
    }
    EXPECT_EQ(dir.read("old.bmp"), "old");
    only_entries(dir, {"old.bmp"});
}

// A program ended by a signal while it writes the picture: the old file stays whole and no new
// file is left beside it. An unnamed new file goes with the process even on SIGKILL; a named
// one (file systems without unnamed files) is removed by the handler for the signals that can
// be caught.
struct EndingSignalCase {
    const char* name;
    int signal;
    bool unnamed;
};

class OutputFileEndingSignalTest : public ::testing::TestWithParam<EndingSignalCase> {};

TEST_P(OutputFileEndingSignalTest, LeavesTheOldFileAndNothingElse) {
    const EndingSignalCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("old.bmp", "old");
    if (c.unnamed && !has_unnamed_files(dir.path(""))) {
        GTEST_SKIP() << "this file system makes no unnamed files";
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a program started from a shell: the signals act, the handler is in place.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        remove_unfinished_files_on_signals();
        OutputFile::allow_unnamed_files(c.unnamed);
        try {
            OutputFile out = OutputFile::open(path);
            out.write(kPicture.data(), kPicture.size());
            out.write_at(1000, kPicture.data(), kPicture.size());
            if (::write(ready[1], "r", 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    // The child says when its picture is half written; one that never does is killed.
    char byte = 0;
    pollfd told{ready[0], POLLIN, 0};
    const bool ready_told = ::poll(&told, 1, 60000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    int status = 0;
    if (!ready_told) {
        test_support::wait_child(child, &status, 0);
    }
    ASSERT_TRUE(ready_told) << "the child never wrote its picture";
    // The half-written picture is there, named or not, before the signal.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path(""))) {
        ++entries;
    }
    EXPECT_EQ(entries, c.unnamed ? 1U : 2U);
    const bool sent = ::kill(child, c.signal) == 0;
    const bool ended = test_support::wait_child(child, &status, sent ? 60000 : 0);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(ended) << "the child lived on after the signal";
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(dir.read("old.bmp"), "old");
    only_entries(dir, {"old.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputFileEndingSignalTest,
                         ::testing::Values(EndingSignalCase{"unnamed_SIGTERM", SIGTERM, true},
                                           EndingSignalCase{"unnamed_SIGKILL", SIGKILL, true},
                                           EndingSignalCase{"named_SIGTERM", SIGTERM, false},
                                           EndingSignalCase{"named_SIGINT", SIGINT, false},
                                           EndingSignalCase{"named_SIGHUP", SIGHUP, false}),
                         [](const ::testing::TestParamInfo<EndingSignalCase>& info) {
                             return std::string(info.param.name);
                         });

// The kernel's rule for symlinks in shared folders holds for the links followed by hand too: one
// that another user planted in a sticky folder that everyone may write to is not followed,
// wherever it leads; the user's own, or the folder owner's, is.
TEST(OutputFile, LinksInSharedFolders) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    struct Case {
        const char* name;
        mode_t folder_mode;
        bool folder_nobodys;  // the shared folder belongs to the link's owner
        bool link_nobodys;    // else it is the user's own
        bool reached_by_own_link;
        bool refused;
    };
    const Case cases[] = {
        {"planted in a sticky shared folder", 01777, false, true, false, true},
        {"planted, reached through the user's own link", 01777, false, true, true, true},
        {"the user's own in a sticky shared folder", 01777, false, false, false, false},
        {"the folder owner's", 01777, true, true, false, false},
        {"another user's in a folder without the sticky bit", 0777, false, true, false, false},
        {"another user's in a sticky folder others cannot write to", 01755, false, true, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string victim = dir.write("victim.txt", "keep");
        const std::string shared = dir.path("shared");
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        if (c.folder_nobodys) {
            ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
        }
        const std::string planted = shared + "/evil.bmp";
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        if (c.link_nobodys) {
            ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
        }
        const std::string path = c.reached_by_own_link ? link(dir, planted, "mine.bmp") : planted;
        std::optional<OutputError> error;
        try {
            OutputFile out = OutputFile::open(path);
            out.write(kPicture.data(), kPicture.size());
            out.commit();
        } catch (const OutputError& e) {
            error = e;
        }
        ASSERT_EQ(error.has_value(), c.refused) << (error ? error->what() : "followed");
        EXPECT_EQ(dir.read("victim.txt"), c.refused ? "keep" : kPicture);
        EXPECT_EQ(kind_of(planted, false), S_IFLNK);
        if (error) {
            EXPECT_EQ(error->kind(), OutputError::Kind::CannotCreate);
            EXPECT_EQ(std::string(error->what()),
                      "Cannot create file " + path + ": the symlink " + planted +
                          " belongs to another user in the shared folder " + shared +
                          ", so it is not followed (Permission denied)");
        }
    }
}

// What the last rename would be refused is refused by open(), before any picture is made, with
// the real cause; run as an unprivileged user, since root may replace anything.
TEST(OutputFile, RefusedReplacementsAreToldAtOpen) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run as another user";
    }
    struct Case {
        const char* name;
        mode_t folder_mode;
        bool folder_nobodys;
        bool file_nobodys;
        std::string message;  // %F: the folder; empty when the picture is written
    };
    const Case cases[] = {
        {"another user's file in a sticky folder", 01777, false, false,
         "it belongs to another user, and its folder %F has the sticky bit set, so only the "
         "file's owner or the folder's owner may replace it (Operation not permitted)"},
        {"a writable file in a folder that takes no new file", 0755, false, false,
         "the folder %F does not allow a new file to be created, and every file is written as "
         "a new file that then replaces the old one (Permission denied)"},
        {"the user's own file in a sticky folder", 01777, false, true, ""},
        {"another user's file in the user's own sticky folder", 01777, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);
        const std::string folder = dir.path("pictures");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const std::string path = dir.write("pictures/old.bmp", "old");
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        if (c.folder_nobodys) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        if (c.file_nobodys) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        const std::string told = as_nobody([&](int out) {
            std::string result = "written";
            try {
                OutputFile file = OutputFile::open(path);
                file.write(kPicture.data(), kPicture.size());
                file.commit();
            } catch (const OutputError& e) {
                result = "refused by open: " + std::string(e.what());
            }
            [[maybe_unused]] const ssize_t n = ::write(out, result.data(), result.size());
        });
        if (c.message.empty()) {
            EXPECT_EQ(told, "written");
            EXPECT_EQ(dir.read("pictures/old.bmp"), kPicture);
        } else {
            std::string message = c.message;
            message.replace(message.find("%F"), 2, folder);
            EXPECT_EQ(told, "refused by open: Cannot create file " + path + ": " + message);
            EXPECT_EQ(dir.read("pictures/old.bmp"), "old");
        }
        std::set<std::string> seen;
        for (const auto& e : fs::directory_iterator(folder)) {
            seen.insert(e.path().filename().string());
        }
        EXPECT_EQ(seen, std::set<std::string>{"old.bmp"});
    }
}

// A link to a descriptor of this process, as /dev/stdout is: a pipe behind it has no name to
// follow by hand ("pipe:[N]"), and is written into all the same.
TEST(OutputFile, LinkToADescriptorsPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TempDir dir;
    const std::string path = link(dir, "/proc/self/fd/" + std::to_string(fds[1]), "so.bmp");
    {
        OutputFile out = OutputFile::open(path);
        EXPECT_EQ(out.target(), OutputFile::Target::Pipe);
        out.write(kPicture.data(), kPicture.size());
        out.commit();
    }
    ::close(fds[1]);
    EXPECT_EQ(test_support::read_all_and_close(fds[0]), kPicture);
    only_entries(dir, {"so.bmp"});
}

// Bytes written by position land there, in any order, and leave write()'s place alone; a pipe,
// which takes its bytes in order only, refuses them without writing any.
TEST(OutputFile, WritesByPositionIntoANewFileOnly) {
    TempDir dir;
    const std::string path = dir.path("parts.bmp");
    // Into an unnamed new file and into one with a hidden name alike.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        UnnamedFiles way(unnamed);
        {
            OutputFile out = OutputFile::open(path);
            out.write("ab", 2);
            out.write_at(6, "gh", 2);
            out.write_at(4, "ef", 2);
            out.write("cd", 2);
            out.commit();
        }
        EXPECT_EQ(dir.read("parts.bmp"), "abcdefgh");
        only_entries(dir, {"parts.bmp"});
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }

    const std::string pipe = fifo(dir);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile out = OutputFile::open(pipe);
    try {
        out.write_at(0, "ab", 2);
        FAIL() << "a pipe took bytes by position";
    } catch (const OutputError& e) {
        EXPECT_EQ(e.kind(), OutputError::Kind::WriteFailed);
    }
    char buffer[4];
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), -1);  // nothing went in
    ::close(reader);
}

// A reader that leaves before the picture is written: a write failure, and the program lives on
// (the signal for a broken pipe would end it).
TEST(OutputFile, ReaderGoneIsAWriteFailure) {
    TempDir dir;
    const std::string path = fifo(dir);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile out = OutputFile::open(path);
    ::close(reader);
    try {
        out.write(kPicture.data(), kPicture.size());
        FAIL() << "writing into a pipe without a reader succeeded";
    } catch (const OutputError& e) {
        EXPECT_EQ(e.kind(), OutputError::Kind::WriteFailed);
        EXPECT_EQ(e.error_number(), EPIPE);
        EXPECT_EQ(std::string(e.what()), path + ": Stream write error (Broken pipe)");
    }
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the broken pipe's signal was left pending";
}

}  // namespace
}  // namespace vortelle
