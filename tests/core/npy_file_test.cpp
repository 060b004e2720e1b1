// Iteration counts as .npy files: the header byte for byte as the format lays it out, the counts
// little-endian in C order, and, where NumPy is at hand, numpy.load reading back what we wrote.
#include "core/files/npy_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "file_fixture.h"

extern char** environ;

namespace vortelle {
namespace {

using test::TempDir;
using namespace std::string_literals;

const std::string kMagic = "\x93NUMPY\x01\x00"s;

TEST(NpyHeader, LaidOutAsTheFormatAsks) {
    struct Case {
        int height, width;
        std::string dict;
        std::size_t spaces;  // so that magic + version + length + dict + spaces + '\n' = 128
    };
    const Case cases[] = {
        {9, 16, "{'descr': '<u4', 'fortran_order': False, 'shape': (9, 16), }", 57},
        {0, 0, "{'descr': '<u4', 'fortran_order': False, 'shape': (0, 0), }", 58},
        {2147483647, 1, "{'descr': '<u4', 'fortran_order': False, 'shape': (2147483647, 1), }", 49},
        {2147483647, 2147483647,
         "{'descr': '<u4', 'fortran_order': False, 'shape': (2147483647, 2147483647), }", 40},
    };
    for (const Case& c : cases) {
        // 118 = 128 - 10: what follows the length field, little-endian.
        const std::string expected =
            kMagic + "\x76\x00"s + c.dict + std::string(c.spaces, ' ') + "\n";
        const std::string header = npy_header_u32(c.height, c.width);
        EXPECT_EQ(header, expected) << c.height << " x " << c.width;
        EXPECT_EQ(header.size() % 64, 0U) << c.height << " x " << c.width;
    }
}

TEST(NpyHeader, RefusesNegativeSizes) {
    EXPECT_THROW(npy_header_u32(-1, 4), std::invalid_argument);
    EXPECT_THROW(npy_header_u32(4, -1), std::invalid_argument);
}

std::string write_to_file(const TempDir& dir, const std::vector<std::uint32_t>& counts, int width,
                          int height) {
    const std::string path = dir.path("counts.npy");
    OutputFile out = OutputFile::open(path);
    write_npy_u32(out, counts.data(), width, height);
    out.commit();
    return TempDir::read_all(path);
}

std::uint32_t little_endian_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

TEST(NpyWrite, RowsInOrderLittleEndian) {
    const TempDir dir;
    // Two rows of three; the values tell byte order, sign and row order apart.
    const std::vector<std::uint32_t> counts = {0x01020304u, 0u, 0xFFFFFFFFu, 1u, 256u, 0x80000000u};
    const std::string bytes = write_to_file(dir, counts, 3, 2);
    const std::string expected = npy_header_u32(2, 3) +
                                 "\x04\x03\x02\x01"
                                 "\x00\x00\x00\x00"
                                 "\xFF\xFF\xFF\xFF"
                                 "\x01\x00\x00\x00"
                                 "\x00\x01\x00\x00"
                                 "\x00\x00\x00\x80"s;
    EXPECT_EQ(bytes, expected);
    EXPECT_NE(expected.find("'shape': (2, 3)"), std::string::npos);  // height first
}

TEST(NpyWrite, LargePictureKeepsEveryCount) {
    // More counts than one write takes, and a row length that does not divide it.
    const TempDir dir;
    const int width = 331, height = 127;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = static_cast<std::uint32_t>(i * 2654435761u);
    }
    const std::string bytes = write_to_file(dir, counts, width, height);
    const std::size_t header = npy_header_u32(height, width).size();
    ASSERT_EQ(bytes.size(), header + counts.size() * 4);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ASSERT_EQ(little_endian_at(bytes, header + 4 * i), counts[i]) << "count " << i;
    }
}

// Runs a program found on PATH with these arguments, without a shell. Returns its exit status
// (-1 when it could not start or did not exit normally) and what it wrote to standard output.
// quiet: its error output goes nowhere instead of into the test's.
std::pair<int, std::string> run(const std::vector<std::string>& args, bool quiet = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {-1, {}};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Bounded: a program that never ends is killed and counts as failed.
    std::string out;
    const test_support::ReadEnd end = test_support::read_to_end(fds[0], &out, 120000);
    ::close(fds[0]);
    if (started != 0) {
        return {-1, out};
    }
    int status = 0;
    const int bound = end == test_support::ReadEnd::End ? 120000 : 0;
    if (!test_support::wait_child(pid, &status, bound) || !WIFEXITED(status)) {
        return {-1, out};
    }
    return {WEXITSTATUS(status), out};
}

// The first python3 with NumPy: the one on the PATH may be a private one without it, while the
// set-up installs Debian's python3-numpy for /usr/bin/python3.
std::string python_with_numpy() {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        if (run({python, "-c", "import numpy"}, true).first == 0) {
            return python;
        }
    }
    return {};
}

TEST(NpyWrite, NumpyLoadsWhatWeWrite) {
    const std::string python = python_with_numpy();
    if (python.empty()) {
        GTEST_SKIP() << "no python3 with numpy (scripts/test.sh installs python3-numpy)";
    }
    const TempDir dir;
    const std::vector<std::uint32_t> counts = {
        0u, 1u, 2u, 3u, 4294967295u, 10u, 11u, 12u, 13u, 2147483648u, 20u, 21u, 22u, 23u, 65536u};
    write_to_file(dir, counts, 5, 3);
    const auto [status, out] = run({python, "-c",
                                    "import sys, numpy\n"
                                    "a = numpy.load(sys.argv[1], allow_pickle=False)\n"
                                    "print(a.dtype.str, a.shape, a.flags['C_CONTIGUOUS'])\n"
                                    "print(a.tolist())\n",
                                    dir.path("counts.npy")});
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "<u4 (3, 5) True\n"
              "[[0, 1, 2, 3, 4294967295], [10, 11, 12, 13, 2147483648], "
              "[20, 21, 22, 23, 65536]]\n");
}

}  // namespace
}  // namespace vortelle
