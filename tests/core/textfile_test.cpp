#include "core/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_fixture.h"

namespace vortelle {
namespace {

using test::TempDir;

class TextFileTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(TextFileTest, LineEndsAreCrWithOneOptionalLf) {
    // CR alone ends a line; CR LF is one line end; a lone LF is text; only one LF is absorbed.
    const std::string path = dir_.write("lines.txt", "a\rb\r\nc\n d\n\r\r\nx\r\n\ny");
    TextFile f = TextFile::open_read(path);
    const std::vector<std::string> expected = {"a", "b", "c\n d\n", "", "x", "\ny"};
    for (const std::string& line : expected) {
        ASSERT_FALSE(f.eof());
        EXPECT_EQ(f.read_line(), line);
    }
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.read_line(), "");  // past the end: empty, no error
    f.skip_line();
    EXPECT_TRUE(f.eof());
}

TEST_F(TextFileTest, EofDoesNotSkipLineEnds) {
    TextFile f = TextFile::open_read(dir_.write("one.txt", "\r\n"));
    EXPECT_FALSE(f.eof());
    EXPECT_EQ(f.read_line(), "");
    EXPECT_TRUE(f.eof());
}

TEST_F(TextFileTest, Byte26EndsReadingAndIsNeverConsumed) {
    TextFile f = TextFile::open_read(dir_.write("sub.txt", std::string("ab\x1a"
                                                                       "cd\r\nef",
                                                                       9)));
    EXPECT_EQ(f.read_line(), "ab");
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.get(), TextFile::kEnd);
    EXPECT_EQ(f.peek(), TextFile::kEnd);
    f.skip_line();
    EXPECT_EQ(f.read_line(), "");
    EXPECT_TRUE(f.eof());
}

TEST_F(TextFileTest, BytesAbove127AndLongLinesReadBackUnchanged) {
    std::string line;
    for (int c = 0; c < 256; ++c) {
        if (c != '\r' && c != 26) {
            line.push_back(static_cast<char>(c));
        }
    }
    // Longer than one read buffer, so lines cross buffer refills.
    std::string content;
    for (int i = 0; i < 40; ++i) {
        content += line + "\r\n";
    }
    TextFile f = TextFile::open_read(dir_.write("bytes.txt", content));
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(f.read_line(), line) << "line " << i;
    }
    EXPECT_TRUE(f.eof());
}

struct AppendCase {
    const char* what;
    std::string before;
    std::string after;  // the file after appending "X\r\n"
};

class AppendCutTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendCutTest, CutsAtFirstByte26OfTheLast128Bytes) {
    TempDir dir;
    const AppendCase& c = GetParam();
    const std::string path = dir.write("f.txt", c.before);
    TextFile f = TextFile::open_append(path);
    f.write("X\r\n");
    f.close();
    EXPECT_EQ(dir.read("f.txt"), c.after);
}

const std::string kSub(1, '\x1a');
const std::string k200(200, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendCutTest,
    ::testing::Values(AppendCase{"no byte 26", "A\r\n", "A\r\nX\r\n"},
                      AppendCase{"empty file", "", "X\r\n"},
                      AppendCase{"first of two byte 26 wins",
                                 "A\r\n" + kSub + "junk" + kSub + "tail", "A\r\nX\r\n"},
                      AppendCase{"byte 26 as the whole file", kSub, "X\r\n"},
                      AppendCase{"byte 26 exactly 128 bytes from the end",
                                 k200 + kSub + std::string(127, 'b'), k200 + "X\r\n"},
                      AppendCase{"byte 26 129 bytes from the end is kept",
                                 k200 + kSub + std::string(128, 'b'),
                                 k200 + kSub + std::string(128, 'b') + "X\r\n"},
                      AppendCase{"earlier byte 26 outside the window is kept",
                                 kSub + k200 + kSub + "z", kSub + k200 + "X\r\n"}));

struct ErrorCase {
    int errnum;
    int code;
};

TEST(IoErrors, MessagesAndErrnoMapping) {
    const std::pair<int, const char*> messages[] = {{2, "File not found"},
                                                    {3, "Invalid filename"},
                                                    {4, "Too many open files"},
                                                    {5, "File access denied"},
                                                    {100, "Read beyond end of file"},
                                                    {101, "Disk full"},
                                                    {106, "Invalid numeric input"},
                                                    {32, "I/O error 32"},
                                                    {103, "I/O error 103"}};
    for (const auto& [code, text] : messages) {
        const InOutError e(code);
        EXPECT_EQ(e.code(), code);
        EXPECT_STREQ(e.what(), text);
    }
    const ErrorCase mapping[] = {{ENOENT, 2}, {ENAMETOOLONG, 3}, {ENOTDIR, 3},  {ELOOP, 3},
                                 {EMFILE, 4}, {ENFILE, 4},       {EACCES, 5},   {EPERM, 5},
                                 {EROFS, 5},  {EISDIR, 5},       {ENOSPC, 101}, {EDQUOT, 101},
                                 {EIO, EIO}};
    for (const ErrorCase& m : mapping) {
        EXPECT_EQ(io_code_from_errno(m.errnum), m.code) << "errno " << m.errnum;
    }
}

int code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const InOutError& e) {
        return e.code();
    }
    return 0;
}

TEST_F(TextFileTest, OpenFailuresThroughTheFileSystem) {
    const std::string missing = dir_.path("missing.txt");
    EXPECT_EQ(code_of([&] { TextFile::open_read(missing); }), 2);
    EXPECT_EQ(code_of([&] { TextFile::open_append(missing); }), 2);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "append must never create the file";

    const std::string folder = dir_.path("folder.txt");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(code_of([&] { TextFile::open_read(folder); }), 5);
    EXPECT_EQ(code_of([&] { TextFile::open_append(folder); }), 5);

    const std::string too_long = dir_.path(std::string(300, 'n'));
    EXPECT_EQ(code_of([&] { TextFile::open_read(too_long); }), 3);
    const std::string under_a_file = dir_.write("plain", "x") + "/coordinates.txt";
    EXPECT_EQ(code_of([&] { TextFile::open_append(under_a_file); }), 3);
    EXPECT_EQ(code_of([&] { TextFile::open_read(std::string("a\0b", 3)); }), 3);
}

TEST_F(TextFileTest, PermissionFailures) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: permission bits do not stop root";
    }
    const std::string read_only = dir_.write("ro.txt", "A\r\n");
    ::chmod(read_only.c_str(), 0444);
    EXPECT_EQ(code_of([&] { TextFile::open_append(read_only); }), 5);
    EXPECT_EQ(dir_.read("ro.txt"), "A\r\n");

    const std::string locked = dir_.path("locked");
    std::filesystem::create_directory(locked);
    const std::string inside = dir_.write("locked/coordinates.txt", "A\r\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(code_of([&] { TextFile::open_read(inside); }), 5);
    EXPECT_EQ(code_of([&] { TextFile::open_append(inside); }), 5);
    ::chmod(locked.c_str(), 0755);  // let the fixture clean up
}

TEST_F(TextFileTest, WriteFailureReportsDiskFull) {
    const std::string link = dir_.path("coordinates.txt");
    ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
    TextFile f = TextFile::open_append(link);
    try {
        f.write("name\r\n");
        FAIL() << "writing to /dev/full succeeded";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.code(), 101);
        EXPECT_STREQ(e.what(), "Disk full");
    }
}

TEST_F(TextFileTest, WrongDirectionAndClosedFileAreErrors) {
    const std::string path = dir_.write("f.txt", "A\r\n");
    TextFile r = TextFile::open_read(path);
    EXPECT_EQ(code_of([&] { r.write("x"); }), 105);
    TextFile a = TextFile::open_append(path);
    EXPECT_EQ(code_of([&] { a.read_line(); }), 104);
    TextFile moved = std::move(a);
    moved.write("B\r\n");
    moved.close();
    EXPECT_EQ(code_of([&] { moved.write("x"); }), 103);
    EXPECT_EQ(dir_.read("f.txt"), "A\r\nB\r\n");
}

}  // namespace
}  // namespace vortelle
