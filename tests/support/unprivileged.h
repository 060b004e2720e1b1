#pragma once
// Permission bits do not stop root, and the tests run as root in CI. A test of them runs there
// once more, as a child process of the same test program that has become the unprivileged user
// nobody (uid and gid 65534, no supplementary groups) before it starts, and whose result the
// parent reads back.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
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

// Runs this test program again with `args` as nobody, from the root folder (which nobody may
// enter), and waits for it.
inline ChildRun run_self_as_nobody(const std::vector<std::string>& args) {
    ChildRun run;
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    int out[2];
    if (n <= 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Between fork and exec: system calls only.
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::chdir("/") != 0) {
            ::_exit(125);
        }
        ::execv(exe, argv.data());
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
