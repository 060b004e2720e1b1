#include "core/files/saved_views.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "core/files/bound_text.h"
#include "file_fixture.h"
#include "test_support.h"

namespace vortelle {
namespace {

using test::TempDir;
using Bounds = std::array<long double, 4>;

const std::string kDefaultLine =
    "-4.00000000000000E+0000 -3.00000000000000E+0000  4.00000000000000E+0000  "
    "3.00000000000000E+0000";

// What one read of four numbers did: the values in store order, the error, and the next line.
struct ReadOutcome {
    std::vector<long double> stored;
    int error = 0;
    std::string next_line;
};

ReadOutcome read_from(TextFile& f) {
    ReadOutcome out;
    out.error = test_support::io_code_of([&] {
        read_four_bounds(f, [&](int i, long double v) {
            EXPECT_EQ(i, static_cast<int>(out.stored.size())) << "stores run in order";
            out.stored.push_back(v);
        });
    });
    out.next_line = f.read_line();
    return out;
}

struct ReaderCase {
    const char* what;
    std::string content;
    Bounds values;
    bool malformed;
    std::string next_line;  // the line read after the four numbers
};

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, ReadsFourNumbersThenSkipsTheLine) {
    const ReaderCase& c = GetParam();
    TempDir dir;
    TextFile f = TextFile::open_read(dir.write("c.txt", c.content));
    const ReadOutcome out = read_from(f);
    ASSERT_EQ(out.stored.size(), 4U) << "all four are stored, even after a malformed one";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out.stored[i], c.values[i]) << "number " << i;
    }
    EXPECT_EQ(out.error, c.malformed ? 106 : 0);
    EXPECT_EQ(out.next_line, c.next_line);
}

const std::string kSub(1, '\x1a');

INSTANTIATE_TEST_SUITE_P(
    Layout, ReaderTest,
    ::testing::Values(
        ReaderCase{"default line", kDefaultLine + "\r\nnext\r\n", {-4, -3, 4, 3}, false, "next"},
        ReaderCase{
            "tabs and several blanks", "\t 1\t\t2   3 \t 4\r\nnext", {1, 2, 3, 4}, false, "next"},
        ReaderCase{"spread over lines", "1\r\n2\r\n\r\n3 4\r\nnext", {1, 2, 3, 4}, false, "next"},
        ReaderCase{"text after the fourth is ignored",
                   "1 2 3 4 junk 5,5\r\nnext",
                   {1, 2, 3, 4},
                   false,
                   "next"},
        ReaderCase{"LF-only lines: the skip runs to the end",
                   "1\n2\n3\n4 x\nnext\n",
                   {1, 2, 3, 4},
                   false,
                   ""},
        ReaderCase{"control bytes separate, DEL does not",
                   "1\x01"
                   "2\x7f 3 4\r\nn",
                   {1, 2, 3, 4},
                   true,
                   "n"},
        ReaderCase{
            "byte 26 ends the numbers", "1 2" + kSub + " 3 4\r\nnext", {1, 2, 0, 0}, false, ""},
        ReaderCase{"missing numbers at the end read as 0", "7.5", {7.5L, 0, 0, 0}, false, ""},
        ReaderCase{"empty file", "", {0, 0, 0, 0}, false, ""},
        ReaderCase{"a 70-byte token is cut after 64 bytes",
                   std::string(58, '0') + "123456" + "789012 3 4\r\nnext",
                   {123456, 789012, 3, 4},
                   false,
                   "next"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
        return test_support::case_name(info.param.what);
    });

INSTANTIATE_TEST_SUITE_P(
    Grammar, ReaderTest,
    ::testing::Values(
        ReaderCase{"odd valid forms", "5. .5 1e-3 +2\r\n", {5, 0.5L, 1e-3L, 2}, false, ""},
        ReaderCase{"point alone and exponent alone are zero",
                   ". E7 e-2 -.\r\n",
                   {0, 0, 0, -0.0L},
                   false,
                   ""},
        ReaderCase{"exponent forms",
                   "1E+2 -25e-1 0.0075E2 12345678901234567890\r\n",
                   {100, -2.5L, 0.75L, 12345678901234567890.0L},
                   false,
                   ""},
        ReaderCase{"decimal comma", "1,5 2 3 4\r\nnext", {1, 2, 3, 4}, true, "next"},
        ReaderCase{"exponent without digits", "1e 12e+ 3 4\r\nnext", {1, 12, 3, 4}, true, "next"},
        ReaderCase{"lone signs", "- + 3 4\r\nnext", {0, 0, 3, 4}, true, "next"},
        ReaderCase{
            "second point: digits so far, unsigned", "-1.2.3 2 3 4\r\n", {12, 2, 3, 4}, true, ""},
        ReaderCase{"byte above 127", "1\xe9 2 3 4\r\n", {1, 2, 3, 4}, true, ""},
        ReaderCase{
            "letter after the exponent, no scaling", "2.5e1x 2 3 4\r\n", {25, 2, 3, 4}, true, ""},
        ReaderCase{"malformed fourth still skips its line",
                   "1 2 3 4x rest\r\nnext",
                   {1, 2, 3, 4},
                   true,
                   "next"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
        return test_support::case_name(info.param.what);
    });

// Decimals must come back as the nearest extended value, whatever their exponent: compare with
// the C library's correctly rounded parse of the same text.
TEST(Reader, ReadsEveryWrittenBoundAsTheNearestValue) {
    TempDir dir;
    std::string content;
    std::vector<std::string> texts;
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const long double mant = static_cast<long double>(seed >> 11) / 9007199254740992.0L;
        const int exp = static_cast<int>((seed >> 3) % 9800) - 4900;
        const long double v = std::ldexp(mant - 0.5L, static_cast<int>(exp * 3.3219L));
        texts.push_back(format_bound(v));
        content += texts.back() + (i % 4 == 3 ? "\r\n" : " ");
    }
    TextFile f = TextFile::open_read(dir.write("many.txt", content));
    for (std::size_t i = 0; i < texts.size(); i += 4) {
        read_four_bounds(f, [&](int k, long double v) {
            const std::string& text = texts[i + static_cast<std::size_t>(k)];
            EXPECT_EQ(v, std::strtold(text.c_str(), nullptr)) << text;
        });
    }
}

// Tokens of any length are numbers or not by the reader's grammar; one longer than the reader's
// token is fitted into it with the same value (strtold reads both correctly rounded) and is then
// read as one number, not cut in two.
TEST(NumberTokens, LongNumbersFitTheReaderWhole) {
    for (const char* bad : {"", "-", "+", "1,5", "1.5.2", "1e", "1e+", "0x10", "1\x1a", "--1"}) {
        EXPECT_FALSE(is_number_token(bad)) << bad;
    }
    const std::string zeros(300, '0');
    const std::string pi80 =
        "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899";
    const std::string long_tokens[] = {
        "-0.75" + zeros + "1",
        "+1" + zeros + "E-300",
        "0." + zeros + "1E301",
        pi80,
        "-" + pi80 + "e-4000",
        "." + zeros + "12345678901234567890123456789012345678901234567890",
        "1" + zeros + "E99999",  // beyond the extended range: infinite either way
        "-" + zeros,             // a negative zero stays negative
    };
    for (const std::string& tok : long_tokens) {
        ASSERT_TRUE(is_number_token(tok)) << tok;
        const std::string fitted = fit_number_token(tok);
        EXPECT_LE(fitted.size(), kMaxNumberToken) << tok;
        EXPECT_TRUE(is_number_token(fitted)) << fitted;
        const long double want = std::strtold(tok.c_str(), nullptr);
        const long double got = std::strtold(fitted.c_str(), nullptr);
        EXPECT_TRUE(got == want && std::signbit(got) == std::signbit(want))
            << tok << " -> " << fitted;
        TextFile f = TextFile::from_bytes(fitted + " 7 8 9");
        Bounds b{};
        read_four_bounds(f, [&](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
        EXPECT_EQ((std::array<long double, 3>{b[1], b[2], b[3]}),
                  (std::array<long double, 3>{7, 8, 9}))
            << fitted;
    }
    EXPECT_EQ(fit_number_token("-1.5e-3"), "-1.5e-3");
    EXPECT_EQ(fit_number_token(std::string(kMaxNumberToken, '9')),
              std::string(kMaxNumberToken, '9'));
}

// Names of every length up to the line cap, over many 1 MiB blocks: each comes back whole, from
// any position, and clearing leaves an empty list that takes names again.
TEST(EntryNameList, NamesAcrossBlocksComeBackWhole) {
    std::vector<std::string> want;
    EntryNameList list;
    std::uint64_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t length = i % 50 == 0 ? kMaxLineBytes - (seed >> 60) : (seed >> 58);
        std::string name(length, static_cast<char>('a' + i % 26));
        if (!name.empty()) {
            name.front() = '\n';  // a lone LF is part of a name
        }
        want.push_back(name);
        list.push_back(name);
    }
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); i += 7) {
        ASSERT_EQ(list[i], want[i]) << "name " << i;
    }
    ASSERT_EQ(list[want.size() - 1], want.back());
    list.clear();
    EXPECT_TRUE(list.empty());
    list.push_back("again");
    EXPECT_EQ(list[0], "again");
}

class EntriesTest : public ::testing::Test {
  protected:
    // Bounds of entry index, read the way the load does it.
    Bounds entry(const std::string& path, int index) {
        TextFile f = TextFile::open_read(path);
        seek_entry(f, index);
        Bounds b{};
        read_four_bounds(f, [&](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
        f.close();
        return b;
    }

    TempDir dir_;
};

TEST_F(EntriesTest, DefaultRegionRoundTripsExactly) {
    const std::string path = dir_.write("coordinates.txt", "");
    append_entry(path, "Start", -4.0L, -3.0L, 4.0L, 3.0L);
    append_entry(path, "Big", 123456789012345678.0L, 0.75L, -0.0L, 1e-3L);
    EXPECT_EQ(dir_.read("coordinates.txt"),
              "Start\r\n" + kDefaultLine + "\r\nBig\r\n" +
                  " 1.23456789012345E+0017  7.50000000000000E-0001 -0.00000000000000E+0000  "
                  "1.00000000000000E-0003\r\n");
    EXPECT_EQ(list_entry_names(path), (std::vector<std::string>{"Start", "Big"}));
    EXPECT_EQ(entry(path, 0), (Bounds{-4, -3, 4, 3}));
    const Bounds big = entry(path, 1);
    EXPECT_EQ(big[0], 123456789012345000.0L);
    EXPECT_EQ(big[1], 0.75L);
    EXPECT_TRUE(std::signbit(big[2]));
    EXPECT_EQ(big[3], 1e-3L);
}

TEST_F(EntriesTest, NamesAreWrittenAndReadByteForByte) {
    const std::string path = dir_.write("coordinates.txt", "");
    const std::string odd = "caf\xe9 \t\x01 \"q\" \n";
    append_entry(path, "", 1, 2, 3, 4);
    append_entry(path, odd, 5, 6, 7, 8);
    append_entry(path, odd, 9, 10, 11, 12);
    EXPECT_EQ(list_entry_names(path), (std::vector<std::string>{"", odd, odd}));
    EXPECT_EQ(entry(path, 0), (Bounds{1, 2, 3, 4}));
    EXPECT_EQ(entry(path, 1), (Bounds{5, 6, 7, 8}));
    EXPECT_EQ(entry(path, 2), (Bounds{9, 10, 11, 12}));
}

struct ListingCase {
    const char* what;
    std::string content;
    std::vector<std::string> names;
};

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ListsOneNamePerTwoLines) {
    TempDir dir;
    EXPECT_EQ(list_entry_names(dir.write("coordinates.txt", GetParam().content)), GetParam().names);
}

const std::string kEntryA = "A\r\n" + kDefaultLine + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Files, ListingTest,
    ::testing::Values(ListingCase{"empty file", "", {}},
                      ListingCase{"same name twice", kEntryA + kEntryA, {"A", "A"}},
                      ListingCase{"empty last line is one more item", kEntryA + "\r\n", {"A", ""}},
                      ListingCase{"no line end after the last numbers", "A\r\n1 2 3 4", {"A"}},
                      ListingCase{"cut after a name line", kEntryA + "B\r\n", {"A", "B"}},
                      ListingCase{"LF-only file is one line",
                                  "A\n1 2 3 4\nB\n5 6 7 8\n",
                                  {"A\n1 2 3 4\nB\n5 6 7 8\n"}},
                      ListingCase{"byte 26 ends the list", kEntryA + kSub + kEntryA, {"A"}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) {
        return test_support::case_name(info.param.what);
    });

// The streaming listing from memory (the batch renderer's) gives the same names.
TEST_P(ListingTest, StreamListingFromMemoryAgrees) {
    TextFile f = TextFile::from_bytes(GetParam().content);
    std::vector<std::string> names;
    for_each_entry_name(f, [&names](const std::string& name) { names.push_back(name); });
    EXPECT_EQ(names, GetParam().names);
}

// The compact list of the window's dialog holds the same names.
TEST_P(ListingTest, CompactListAgrees) {
    TempDir dir;
    const EntryNameList list =
        EntryNameList::read(dir.write("coordinates.txt", GetParam().content));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        names.emplace_back(list[i]);
    }
    EXPECT_EQ(names, GetParam().names);
}

// seek_listed_entry finds exactly the listed entries, and lands where seek_entry lands.
TEST_P(ListingTest, ListedEntriesAreFoundInOneRead) {
    const int count = static_cast<int>(GetParam().names.size());
    for (int index = -1; index <= count + 1; ++index) {
        TextFile once = TextFile::from_bytes(GetParam().content);
        const bool listed = seek_listed_entry(once, index);
        EXPECT_EQ(listed, index >= 0 && index < count) << "entry " << index;
        if (listed) {
            TextFile twice = TextFile::from_bytes(GetParam().content);
            seek_entry(twice, index);
            EXPECT_EQ(once.read_line(), twice.read_line()) << "entry " << index;
            EXPECT_EQ(once.eof(), twice.eof());
        }
    }
}

TEST_F(EntriesTest, EntriesPastTheEndReadAsZero) {
    const std::string path = dir_.write("coordinates.txt", kEntryA + "B\r\n");
    EXPECT_EQ(entry(path, 1), (Bounds{0, 0, 0, 0}));  // name without numbers
    EXPECT_EQ(entry(path, 2), (Bounds{0, 0, 0, 0}));
    EXPECT_EQ(entry(path, 2147483647), (Bounds{0, 0, 0, 0}));
    TextFile f = TextFile::open_read(path);
    EXPECT_THROW(seek_entry(f, -1), RangeError);
}

TEST_F(EntriesTest, FileErrorsReachTheCaller) {
    const auto code = test_support::io_code_of;
    const std::string missing = dir_.path("coordinates.txt");
    EXPECT_EQ(code([&] { list_entry_names(missing); }), 2);
    EXPECT_EQ(code([&] { append_entry(missing, "x", 1, 2, 3, 4); }), 2);
    EXPECT_FALSE(std::filesystem::exists(missing));

    std::filesystem::create_directory(missing);
    EXPECT_EQ(code([&] { list_entry_names(missing); }), 5);
    EXPECT_EQ(code([&] { append_entry(missing, "x", 1, 2, 3, 4); }), 5);
    std::filesystem::remove(missing);

    ASSERT_EQ(::symlink("/dev/full", missing.c_str()), 0);
    EXPECT_EQ(code([&] { append_entry(missing, "x", 1, 2, 3, 4); }), 101);
}

TEST_F(EntriesTest, AppendCutsAtByte26BeforeWriting) {
    const std::string path = dir_.write("coordinates.txt", kEntryA + kSub + "old tail");
    append_entry(path, "B", -4, -3, 4, 3);
    EXPECT_EQ(dir_.read("coordinates.txt"), kEntryA + "B\r\n" + kDefaultLine + "\r\n");
    EXPECT_EQ(list_entry_names(path), (std::vector<std::string>{"A", "B"}));
}

// Runs body in a child process and returns its exit status, or -1 when it did not exit.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || !test_support::wait_child(pid, &status, 120000) || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The I/O code that appending one entry raised, 0 when it went in.
int append_code(const std::string& path) {
    return test_support::io_code_of(
        [&] { append_entry(path, "Third entry, cut short", -2.5L, -1.25L, 0.5L, 1.25L); });
}

// Entry n of process p is named "p<p> e<n>" and holds the bounds p, n, p + 1, n + 1.
TEST_F(EntriesTest, SavesFromSeveralProcessesStayWholeAndPaired) {
    const std::string path = dir_.write("coordinates.txt", kEntryA);
    constexpr int kProcesses = 6;
    constexpr int kEntries = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int n = 0; n < kEntries; ++n) {
                failed |= test_support::io_code_of([&] {
                    append_entry(path, "p" + std::to_string(p) + " e" + std::to_string(n), p, n,
                                 p + 1, n + 1);
                });
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Every child is reaped (or killed past the bound) before any verdict.
    const auto deadline = test_support::deadline_in(120000);
    bool all_saved = true;
    for (const pid_t pid : children) {
        int status = 0;
        all_saved &= test_support::wait_child(pid, &status, test_support::ms_left(deadline)) &&
                     WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ASSERT_TRUE(all_saved) << "a saving process failed or did not finish";
    TextFile f = TextFile::open_read(path);
    ASSERT_EQ(f.read_line(), "A");
    f.skip_line();
    std::vector<int> next(kProcesses, 0);
    int entries = 0;
    while (!f.eof()) {
        const std::string name = f.read_line();
        int p = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(name.c_str(), "p%d e%d", &p, &n), 2) << "entry " << entries;
        ASSERT_TRUE(p >= 0 && p < kProcesses) << name;
        EXPECT_EQ(n, next[static_cast<std::size_t>(p)]++) << "each process's entries in order";
        Bounds b{};
        read_four_bounds(f, [&](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
        ASSERT_EQ(b, (Bounds{static_cast<long double>(p), static_cast<long double>(n),
                             static_cast<long double>(p + 1), static_cast<long double>(n + 1)}))
            << name << " is paired with another entry's numbers";
        ++entries;
    }
    EXPECT_EQ(entries, kProcesses * kEntries);
}

// A file size limit that lets the name line in but not its numbers: the write falls short, then
// fails, and the file is as it was; the next save pairs as ever.
TEST_F(EntriesTest, SaveCutShortByAFileSizeLimitLeavesNothing) {
    const std::string before = kEntryA + "B\r\n" + kDefaultLine + "\r\n";
    const std::string path = dir_.write("coordinates.txt", before);
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{10}, std::size_t{30}, std::size_t{110}}) {
        const int code = in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);  // the write reports EFBIG instead
            const rlim_t limit = before.size() + room;
            const rlimit r{limit, limit};
            return ::setrlimit(RLIMIT_FSIZE, &r) == 0 ? append_code(path) : 126;
        });
        EXPECT_EQ(code, EFBIG) << room << " bytes of room";
        EXPECT_EQ(dir_.read("coordinates.txt"), before) << room << " bytes of room";
    }
    append_entry(path, "C", 1, 2, 3, 4);
    EXPECT_EQ(list_entry_names(path), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(entry(path, 2), (Bounds{1, 2, 3, 4}));
}

// A real full disk: a 64 KiB tmpfs with a few bytes left in the file's last page. The entry
// goes in partly, then the disk is full: "Disk full", and the file is as it was. Needs a mount
// of its own (root, in a private mount namespace that ends with the child).
TEST_F(EntriesTest, SaveOnAFullDiskLeavesNothing) {
    const std::string mount_point = dir_.path("small");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    // Two entries, 20 bytes short of a page: the second has a long name.
    const std::string tail = "\r\n" + kDefaultLine + "\r\n";
    const std::string before =
        kEntryA + std::string(4096 - 20 - kEntryA.size() - tail.size(), 'x') + tail;
    constexpr int kNoMount = 77;
    constexpr int kSetupFailed = 78;
    constexpr int kWentIn = 90;
    constexpr int kHalfStayed = 91;
    const int code = in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return kNoMount;
        }
        const std::string path = mount_point + "/coordinates.txt";
        if (!test_support::write_file(path, before)) {
            return kSetupFailed;
        }
        // Every other page of the file system taken.
        const int filler = ::open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, 'f');
        while (filler >= 0 && ::write(filler, page.data(), page.size()) > 0) {
        }
        ::close(filler);
        const int result = append_code(path);
        if (result == 0 || test_support::read_file(path) != before) {
            return result == 0 ? kWentIn : kHalfStayed;
        }
        // Once there is room again, the entry goes in whole.
        ::unlink((mount_point + "/filler").c_str());
        if (append_code(path) != 0 || list_entry_names(path).size() != 3) {
            return kSetupFailed;
        }
        return result;
    });
    if (code == kNoMount) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    EXPECT_EQ(code, kIoDiskFull) << "90: the entry went in, 91: a part of it stayed";
}

// The file shipped with the program: every entry reads cleanly, shows a real region of about
// 4:3, and is written exactly as the program writes it.
TEST(ShippedFile, ReadsBackExactlyInTheFileFormat) {
    const std::string path = std::string(VORTELLE_SOURCE_DIR) + "/" + kCoordinatesFile;
    const std::vector<std::string> names = list_entry_names(path);
    ASSERT_GE(names.size(), 6U);
    ASSERT_LE(names.size(), 8U);
    std::string rewritten;
    TextFile f = TextFile::open_read(path);
    for (const std::string& name : names) {
        EXPECT_EQ(f.read_line(), name);
        Bounds b{};
        read_four_bounds(f, [&](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
        const long double width = b[2] - b[0];
        const long double height = b[3] - b[1];
        EXPECT_GT(width, 0) << name;
        EXPECT_GT(height, 0) << name;
        EXPECT_NEAR(static_cast<double>(width / height), 4.0 / 3.0, 0.02) << name;
        rewritten += name + "\r\n" + numbers_line(b[0], b[1], b[2], b[3]) + "\r\n";
    }
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(TempDir::read_all(path), rewritten);
}

struct RegionCase {
    const char* name;
    Bounds bounds;
    const char* refusal;  // "" for a region that loads
};

class LoadableRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(LoadableRegionTest, RefusesWhatThePictureCannotMap) {
    const RegionCase& c = GetParam();
    std::string message;
    try {
        check_loadable_region(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]);
    } catch (const VortelleError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, c.refusal);
}

constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr const char* kNotFinite =
    "This entry cannot be loaded: its coordinates are not finite numbers";
constexpr const char* kZero =
    "This entry cannot be loaded: its region has zero width or zero height";

INSTANTIATE_TEST_SUITE_P(
    Regions, LoadableRegionTest,
    ::testing::Values(RegionCase{"whole_set", {-4, -3, 4, 3}, ""},
                      RegionCase{"upside_down", {4, 3, -4, -3}, ""},
                      RegionCase{"largest_finite",
                                 {-std::numeric_limits<long double>::max(), 0,
                                  std::numeric_limits<long double>::max(), 1},
                                 ""},
                      RegionCase{"infinite_left", {-kInf, 0, 1, 1}, kNotFinite},
                      RegionCase{"infinite_bottom", {0, 0, 1, kInf}, kNotFinite},
                      RegionCase{"not_a_number", {0, kNaN, 1, 1}, kNotFinite},
                      RegionCase{"not_finite_before_zero_width", {kInf, 0, kInf, 1}, kNotFinite},
                      RegionCase{"zero_width", {1, 0, 1, 1}, kZero},
                      RegionCase{"zero_height", {0, 2, 1, 2}, kZero},
                      RegionCase{"signed_zeros_are_equal", {-0.0L, 0, 0.0L, 1}, kZero}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// What the window refuses to read: its listing opens regular files only and never waits, and a
// name line without end stops at the line cap.
TEST_F(EntriesTest, ListingRefusesDevicesAndEndlessLines) {
    const std::string link = dir_.path("coordinates.txt");
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    EXPECT_THROW(list_entry_names(link), NotRegularFileError);

    const std::string huge = dir_.write("huge.txt", kEntryA + std::string(100000, 'n') + "\r\n");
    EXPECT_THROW(list_entry_names(huge), LineTooLongError);
    // The entry before the long line still loads.
    TextFile f = TextFile::open_read(huge);
    ASSERT_TRUE(seek_listed_entry(f, 0));
    Bounds b{};
    read_four_bounds(f, [&](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
    EXPECT_EQ(b, (Bounds{-4, -3, 4, 3}));
}

// A million entries, the size of file the window's dialog must still list at once. Names differ
// in length and bytes, and the numbers lines are short, as only names are kept.
TEST(LargeFile, ListsAMillionEntries) {
    TempDir dir;
    constexpr int kEntries = 1000000;
    const auto name_of = [](int i) {
        return "view " + std::to_string(i) + (i % 3 == 0 ? " caf\xe9" : "") +
               (i % 7 == 0 ? "\n" : "");
    };
    std::string content;
    content.reserve(40u * kEntries);
    for (int i = 0; i < kEntries; ++i) {
        content += name_of(i) + "\r\n" + std::to_string(i) + " 0 1 1\r\n";
    }
    const std::string path = dir.write("coordinates.txt", content);
    // Each listing reads the file once, in one pass: bytes read and CPU time grow with the file.
    const long long read_before = test_support::bytes_read_so_far();
    const double cpu_before = test_support::cpu_milliseconds();
    const std::vector<std::string> names = list_entry_names(path);
    const EntryNameList compact = EntryNameList::read(path);
    const double cpu_ms = test_support::cpu_milliseconds() - cpu_before;
    const long long read = test_support::bytes_read_so_far() - read_before;
    if (read_before >= 0) {
        EXPECT_LE(read, 2 * static_cast<long long>(content.size()) + (1 << 20));
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Both listings took about 550 ms of CPU here (RelWithDebInfo): ten times that is room for a
    // slower machine, not for work that grows faster than the file.
    EXPECT_LT(cpu_ms, 5500.0);
#else
    static_cast<void>(cpu_ms);
#endif
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        ASSERT_EQ(names[static_cast<std::size_t>(i)], name_of(i)) << "entry " << i;
    }
    ASSERT_EQ(compact.size(), static_cast<std::size_t>(kEntries));
    for (int i = kEntries - 1; i >= 0; --i) {
        ASSERT_EQ(compact[static_cast<std::size_t>(i)], name_of(i)) << "entry " << i;
    }
    TextFile f = TextFile::open_read(path);
    ASSERT_TRUE(seek_listed_entry(f, kEntries - 1));
    Bounds b{};
    read_four_bounds(f, [&](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
    EXPECT_EQ(b[0], kEntries - 1);
    EXPECT_FALSE(seek_listed_entry(f, 0)) << "nothing is left after the last entry";
}

}  // namespace
}  // namespace vortelle
