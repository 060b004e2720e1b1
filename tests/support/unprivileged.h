#pragma once
// Permission bits do not stop root, and the tests run as root in CI. A test of them runs there
// once more, as a child process of the same test program that has become the unprivileged user
// nobody (uid and gid 65534, no supplementary groups) before it starts, and whose result the
// parent reads back.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bounded_wait.h"

namespace test_support {

// Whether permission bits bind this process: not root (as the child started below is not).
inline bool permissions_bind() {
    return ::geteuid() != 0;
}

struct ChildRun {
    bool dropped = false;  // the child became nobody and started the program
    int exit_code = -1;    // -1: ended by a signal
    std::string output;    // standard output and standard error together
};

// How long a child run of one test case may take.
inline constexpr int kChildBoundMs = 120000;

// Programs that nobody may start. A program under a folder that others may not enter (such as
// a build under /root, mode 0700) is copied, mode 0755, into a folder of this process's own under
// /tmp, removed when the process ends. The copy is made before any fork: the child that has
// become nobody could not read the original.
class NobodyCopies {
  public:
    NobodyCopies() = default;
    NobodyCopies(const NobodyCopies&) = delete;
    NobodyCopies& operator=(const NobodyCopies&) = delete;
    ~NobodyCopies() {
        // A forked child that ends through exit() must not remove what its parent still uses.
        if (folder_.empty() || ::getpid() != owner_) {
            return;
        }
        for (const auto& [original, copy] : copies_) {
            ::unlink(copy.c_str());
            ::rmdir(copy.substr(0, copy.rfind('/')).c_str());
        }
        ::rmdir(folder_.c_str());
    }

    std::string runnable(const std::string& path) {
        if (path.empty() || path.front() != '/' || reachable_by_others(path)) {
            return path;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto known = copies_.find(path);
        if (known != copies_.end()) {
            return known->second;
        }
        std::string copy;
        if (!make_folder() || !copy_program(path, &copy)) {
            std::fprintf(stderr, "cannot copy %s where nobody may start it: %s\n", path.c_str(),
                         std::strerror(errno));
            return path;
        }
        copies_.emplace(path, copy);
        return copy;
    }

  private:
    // Whether every folder above path may be entered by others, and the file run by them.
    static bool reachable_by_others(const std::string& path) {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            struct stat st {};
            if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                (st.st_mode & S_IXOTH) == 0) {
                return false;
            }
        }
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
    }

    bool make_folder() {
        if (!folder_.empty()) {
            return true;
        }
        char name[] = "/tmp/vortelle-nobody-XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            return false;
        }
        folder_ = name;
        owner_ = ::getpid();
        return ::chmod(name, 0755) == 0;
    }

    // Each copy in a folder of its own, under the program's own name.
    bool copy_program(const std::string& path, std::string* copy) {
        const std::string folder = folder_ + "/" + std::to_string(copies_.size());
        if (::mkdir(folder.c_str(), 0755) != 0 || ::chmod(folder.c_str(), 0755) != 0) {
            return false;
        }
        *copy = folder + path.substr(path.rfind('/'));
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            return false;
        }
        const int out = ::open(copy->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        bool ok = out >= 0 && ::fchmod(out, 0755) == 0;
        char buffer[1 << 16];
        for (ssize_t n = 0; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
            ok = n > 0 && ::write(out, buffer, static_cast<std::size_t>(n)) == n;
        }
        ::close(in);
        // The copy is closed before any exec of it: a file open for writing cannot be run.
        ok = out >= 0 && ::close(out) == 0 && ok;
        if (!ok) {
            ::unlink(copy->c_str());
            ::rmdir(folder.c_str());
        }
        return ok;
    }

    std::mutex mutex_;
    std::string folder_;
    pid_t owner_ = 0;
    std::map<std::string, std::string> copies_;
};

// path itself when the user nobody may start the program there, else a copy that nobody may.
inline std::string nobody_can_run(const std::string& path) {
    static NobodyCopies copies;
    return copies.runnable(path);
}

// The built programs a test starts. A test program run again as nobody is told where the copies
// made for it are, as it could not reach the originals.
inline constexpr const char* kRenderProgramVariable = "VORTELLE_TEST_RENDER_BIN";
inline constexpr const char* kWindowProgramVariable = "VORTELLE_TEST_WINDOW_BIN";

inline std::string program_from(const char* variable, const char* built) {
    const char* given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
}
#ifdef VORTELLE_RENDER_BIN
inline std::string render_program() {
    return program_from(kRenderProgramVariable, VORTELLE_RENDER_BIN);
}
#endif
#ifdef VORTELLE_BIN
inline std::string window_program() {
    return program_from(kWindowProgramVariable, VORTELLE_BIN);
}
#endif

// This process's environment, with the programs it starts replaced by copies that nobody may
// start.
inline std::vector<std::string> environment_for_nobody() {
    std::vector<std::pair<const char*, std::string>> programs;
#ifdef VORTELLE_RENDER_BIN
    programs.emplace_back(kRenderProgramVariable, nobody_can_run(render_program()));
#endif
#ifdef VORTELLE_BIN
    programs.emplace_back(kWindowProgramVariable, nobody_can_run(window_program()));
#endif
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : programs) {
            const std::size_t length = std::strlen(name);
            replaced = replaced || (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=');
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    for (const auto& [name, value] : programs) {
        env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// Runs this test program again with `args` as nobody, from the root folder (which nobody may
// enter), and waits for it. It is run from a copy when nobody may not reach it where it is.
inline ChildRun run_self_as_nobody(const std::vector<std::string>& args) {
    ChildRun run;
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return run;
    }
    // Copies made, and the child's arguments and environment built, before the fork.
    const std::string program = nobody_can_run(exe);
    std::vector<std::string> env = environment_for_nobody();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> out;
        for (std::string& s : strings) {
            out.push_back(s.data());
        }
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(env);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Between fork and exec: system calls only.
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::chdir("/") != 0) {
            ::_exit(125);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(126);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return run;
    }
    // Its output ends when it does; a child that runs on past the bound is killed.
    const ReadEnd end = read_to_end(out[0], &run.output, kChildBoundMs);
    ::close(out[0]);
    int status = 0;
    if (!wait_child(child, &status, end == ReadEnd::End ? kChildBoundMs : 0)) {
        run.output +=
            "\n(did not finish within " + std::to_string(kChildBoundMs / 1000) + " s: killed)";
        return run;
    }
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
        run.dropped = run.exit_code != 125 && run.exit_code != 126;
    }
    return run;
}

}  // namespace test_support
