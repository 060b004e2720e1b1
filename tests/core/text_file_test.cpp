/*
 * Drives TextFile through real files in a temporary folder and through bytes held in memory, and
 * pins how lines end, where reading stops and which numeric code each failure carries. A case
 * builds its bytes or file system node, opens it with open_read, open_append or from_bytes, and
 * compares the lines read, the file left behind or the code that io_code_of reports. Three
 * parameterised suites run tables of cases for the cut made when appending, the nodes that are
 * refused and the longest line allowed. Where an open could block on a named pipe, a helper object
 * or a writer thread has to be in place before the call.
 */
#include "core/files/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "file_fixture.h"
#include "test_support.h"
#include "unprivileged.h"

namespace vortelle {
namespace {

using test::TempDir;

// GoogleTest builds a new fixture for each test, so names such as f.txt can be reused between
// tests without meeting an older file.
class TextFileTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(TextFileTest, LineEndsAreCrWithOneOptionalLf) {
    // CR alone ends a line; CR LF is one line end; a lone LF is text; only one LF is absorbed.
    const std::string path = dir_.write("lines.txt", "a\rb\r\nc\n d\n\r\r\nx\r\n\ny");
    TextFile f = TextFile::open_read(path);
    // After "c\n d\n" comes CR CR LF: the first CR ends that line alone, because the byte after it
    // is no LF, and the CR LF that follows ends an empty line. In "x\r\n\ny" the second LF is
    // already text, so the last line is "\ny".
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
    // A file that holds only a line end still has one empty line to give. If eof looked past line
    // ends, a loop on eof would lose blank lines at the end of a file.
    EXPECT_FALSE(f.eof());
    EXPECT_EQ(f.read_line(), "");
    EXPECT_TRUE(f.eof());
}

TEST_F(TextFileTest, Byte26EndsReadingAndIsNeverConsumed) {
    // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
    // c and d are hex digits. The length 9 counts a, b, byte 26, c, d, CR, LF, e and f.
    TextFile f = TextFile::open_read(dir_.write("sub.txt", std::string("ab\x1a"
                                                                       "cd\r\nef",
                                                                       9)));
    EXPECT_EQ(f.read_line(), "ab");
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.get(), TextFile::kEnd);
    EXPECT_EQ(f.peek(), TextFile::kEnd);
    // Skipping must stop at byte 26 as well; if it ran on to the next line end, the read below
    // would return "ef" instead of nothing.
    f.skip_line();
    EXPECT_EQ(f.read_line(), "");
    EXPECT_TRUE(f.eof());
}

TEST_F(TextFileTest, BytesAbove127AndLongLinesReadBackUnchanged) {
    std::string line;
    for (int c = 0; c < 256; ++c) {
        // CR would end the line and byte 26 the reading, so 254 byte values remain, NUL and LF
        // among them. The LF follows byte 9 and not a CR, so it counts as text.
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

// The cut belongs to opening, before anything is written, so the new text lands where the first
// byte 26 stood. The file is closed before it is read back, so the comparison does not depend on
// when written bytes reach it.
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

// The window is the last 128 bytes. 200 + 1 + 127 bytes make 328, so it starts at offset 200,
// right on byte 26, and the file is cut there. One more b makes 329 and the window starts at 201,
// just past it. In the last case the file has 203 bytes and the window starts at 75: the byte 26
// at offset 0 stays, the one at 201 is cut.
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
                                 kSub + k200 + kSub + "z", kSub + k200 + "X\r\n"}),
    [](const ::testing::TestParamInfo<AppendCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, while the
        // descriptions contain spaces.
        return test_support::case_name(info.param.what);
    });

struct ErrorCase {
    int errnum;
    int code;
};

TEST(IoErrors, MessagesAndErrnoMapping) {
    // Codes without a text of their own fall back to "I/O error" and the number, as 32 and 103 do
    // here.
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
    // Several errno values fold into one code, for example all five refusals of access into 5. EIO
    // is expected back as its own number.
    const ErrorCase mapping[] = {{ENOENT, 2}, {ENAMETOOLONG, 3}, {ENOTDIR, 3},  {ELOOP, 3},
                                 {EMFILE, 4}, {ENFILE, 4},       {EACCES, 5},   {EPERM, 5},
                                 {EROFS, 5},  {EISDIR, 5},       {ENOSPC, 101}, {EDQUOT, 101},
                                 {EIO, EIO}};
    for (const ErrorCase& m : mapping) {
        EXPECT_EQ(io_code_from_errno(m.errnum), m.code) << "errno " << m.errnum;
    }
}

using test_support::FifoUnblocker;
using test_support::io_code_of;

TEST_F(TextFileTest, OpenFailuresThroughTheFileSystem) {
    const std::string missing = dir_.path("missing.txt");
    EXPECT_EQ(io_code_of([&] { TextFile::open_read(missing); }), 2);
    EXPECT_EQ(io_code_of([&] { TextFile::open_append(missing); }), 2);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "append must never create the file";

    const std::string folder = dir_.path("folder.txt");
    std::filesystem::create_directory(folder);
    // The system call itself lets a folder be opened for reading, so code 5 has to come from a
    // further step inside open_read.
    EXPECT_EQ(io_code_of([&] { TextFile::open_read(folder); }), 5);
    EXPECT_EQ(io_code_of([&] { TextFile::open_append(folder); }), 5);

    // 300 bytes exceed the 255 that common Linux file systems allow for one name, which gives
    // ENAMETOOLONG. The path below that runs through a plain file gives ENOTDIR, and both map to
    // 3.
    const std::string too_long = dir_.path(std::string(300, 'n'));
    EXPECT_EQ(io_code_of([&] { TextFile::open_read(too_long); }), 3);
    const std::string under_a_file = dir_.write("plain", "x") + "/coordinates.txt";
    EXPECT_EQ(io_code_of([&] { TextFile::open_append(under_a_file); }), 3);
    // The explicit length keeps the NUL inside the path. Passed on as a C string, the name would
    // shrink to "a" and some other file could be opened.
    EXPECT_EQ(io_code_of([&] { TextFile::open_read(std::string("a\0b", 3)); }), 3);
}

TEST_F(TextFileTest, PermissionFailures) {
    // Permission bits do not stop a process such as root. The test then runs itself again in an
    // unprivileged child, filtered to this one test, and takes over the child's result.
    if (!test_support::permissions_bind()) {
        const test_support::ChildRun run =
            test_support::run_self_as_nobody({"--gtest_filter=TextFileTest.PermissionFailures"});
        ASSERT_TRUE(run.dropped) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        // An exit code of 0 alone could also mean that the filter matched no test, so the output
        // must show that one test really passed.
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        return;
    }
    const std::string read_only = dir_.write("ro.txt", "A\r\n");
    ::chmod(read_only.c_str(), 0444);
    EXPECT_EQ(io_code_of([&] { TextFile::open_append(read_only); }), 5);
    EXPECT_EQ(dir_.read("ro.txt"), "A\r\n");

    const std::string locked = dir_.path("locked");
    std::filesystem::create_directory(locked);
    // The file has to be written before the folder loses its mode bits. It keeps its own
    // permissions: the opens below fail because the folder can no longer be searched.
    const std::string inside = dir_.write("locked/coordinates.txt", "A\r\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(io_code_of([&] { TextFile::open_read(inside); }), 5);
    EXPECT_EQ(io_code_of([&] { TextFile::open_append(inside); }), 5);
    ::chmod(locked.c_str(), 0755);  // let the fixture clean up
}

TEST_F(TextFileTest, WriteFailureReportsDiskFull) {
    const std::string link = dir_.path("coordinates.txt");
    ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
    TextFile f = TextFile::open_append(link);
    try {
        // Writes to /dev/full fail with ENOSPC, which maps to 101. The error must come out of
        // write itself: if it waited for close, the next line would fail the test.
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
    EXPECT_EQ(io_code_of([&] { r.write("x"); }), 105);
    TextFile a = TextFile::open_append(path);
    EXPECT_EQ(io_code_of([&] { a.read_line(); }), 104);
    // The append must carry on through the moved-to object: its write lands after "A", and once it
    // is closed a further write gives 103, not the 105 of a file open for reading.
    TextFile moved = std::move(a);
    moved.write("B\r\n");
    moved.close();
    EXPECT_EQ(io_code_of([&] { moved.write("x"); }), 103);
    EXPECT_EQ(dir_.read("f.txt"), "A\r\nB\r\n");
}

// Named pipes, devices and sockets in place of the file: the window's reading never opens them
// for long (a pipe without a writer would hang it), the batch renderer's reading takes pipes.
struct NodeCase {
    const char* name;
    // The node is made inside the test body, because the TempDir it lives in does not exist yet
    // when the table of cases is built.
    std::function<std::string(TempDir&)> make;  // returns the path to open
    const char* refusal;                        // part of the message, or "" when it reads
};

// The helpers throw because GoogleTest's fatal assertions work only in functions that return void.
// An exception that leaves a test body is reported as a failure of that test.
std::string make_fifo(TempDir& dir, const char* name) {
    const std::string path = dir.path(name);
    if (::mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    return path;
}

// Binding a Unix socket to a path creates its node in the file system. Nothing listens on it,
// since only the kind of node matters here.
std::string make_socket(TempDir& dir) {
    const std::string path = dir.path("sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot make a socket");
    }
    ::close(fd);  // the node stays
    return path;
}

std::string make_link(TempDir& dir, const std::string& to, const char* name) {
    const std::string path = dir.path(name);
    if (::symlink(to.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("symlink failed");
    }
    return path;
}

// Both tests below run on every node. Reading refuses each kind that has a refusal text; appending
// refuses only pipes and sockets, so the device row expects opposite results in the two.
class RegularReadTest : public ::testing::TestWithParam<NodeCase> {};

TEST_P(RegularReadTest, RefusesAtOnceWhatIsNotARegularFile) {
    TempDir dir;
    const NodeCase& c = GetParam();
    const std::string path = c.make(dir);
    // Opening a pipe for reading normally waits for a writer. The helper is set up before the
    // open, and a true result from finish() is reported as an open that waited.
    FifoUnblocker unblock(path);
    std::string message;
    std::string first_line;
    try {
        TextFile f = TextFile::open_read(path);
        first_line = f.read_line();
    } catch (const NotRegularFileError& e) {
        message = e.what();
    }
    EXPECT_FALSE(unblock.finish()) << "opening waited";
    if (*c.refusal == '\0') {
        EXPECT_EQ(message, "");
        EXPECT_EQ(first_line, "A");
    } else {
        // The message names the path handed to open_read, so for a symlink it shows the link and
        // not its target, while the kind is that of the target.
        EXPECT_EQ(message, path + " is " + c.refusal + ", not a regular file");
    }
}

// And appending (the window's Save Coordinates): a device is written into (as /dev/full must
// report a full disk), a pipe or socket never.
TEST_P(RegularReadTest, AppendingTakesDevicesButNoPipeOrSocket) {
    TempDir dir;
    const NodeCase& c = GetParam();
    const std::string path = c.make(dir);
    FifoUnblocker unblock(path);
    std::string message;
    try {
        TextFile f = TextFile::open_append(path);
        f.write("B\r\n");
        f.close();
    } catch (const NotRegularFileError& e) {
        message = e.what();
    }
    EXPECT_FALSE(unblock.finish()) << "opening waited";
    const std::string refusal = c.refusal;
    if (refusal == "a named pipe" || refusal == "a socket") {
        EXPECT_EQ(message, path + " is " + refusal + ", not a regular file");
    } else {
        EXPECT_EQ(message, "");
    }
}

// The "A" on the first line is what the reading test expects from a case without a refusal.
std::string with_file(TempDir& dir) {
    return dir.write("plain.txt", "A\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, RegularReadTest,
    ::testing::Values(NodeCase{"named_pipe_without_writer",
                               [](TempDir& d) { return make_fifo(d, "fifo"); }, "a named pipe"},
                      NodeCase{
                          "symlink_to_a_named_pipe",
                          [](TempDir& d) { return make_link(d, make_fifo(d, "fifo"), "link"); },
                          "a named pipe"},
                      NodeCase{"symlink_to_dev_zero",
                               [](TempDir& d) { return make_link(d, "/dev/zero", "link"); },
                               "a character device"},
                      NodeCase{"socket", [](TempDir& d) { return make_socket(d); }, "a socket"},
                      NodeCase{"symlink_to_a_regular_file",
                               [](TempDir& d) { return make_link(d, with_file(d), "link"); }, ""}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

TEST_F(TextFileTest, StreamsReadNamedPipesAndPipes) {
    const std::string fifo = make_fifo(dir_, "fifo");
    // Opening either end of a named pipe waits for the other end, so the writer needs its own
    // thread. Its close is what lets the reader see the end of the file.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string text = "one\r\ntwo\r\n";
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    });
    // An exception must not leave the test while the thread is still joinable, because destroying
    // it then would terminate the whole program.
    try {
        TextFile f = TextFile::open_read(fifo, FileKinds::Streams);
        EXPECT_EQ(f.read_line(), "one");
        EXPECT_EQ(f.read_line(), "two");
        EXPECT_TRUE(f.eof());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reading the named pipe: " << e.what();
        // The writer still waits in its open for a reader: let it through so it can be joined.
        const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The read end stays open until the writer is done, since writing to a pipe without a
        // reader raises SIGPIPE.
        writer.join();
        ::close(release);
        return;
    }
    writer.join();

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Three bytes fit in the pipe's buffer, so one thread can write before it reads. The write end
    // is closed next, or the reader would wait for more instead of reaching the end.
    ASSERT_EQ(::write(ends[1], "x\ry", 3), 3);
    ::close(ends[1]);
    // Opening the /proc entry gives a separate descriptor for the same pipe, so the original read
    // end can be closed at once.
    TextFile p =
        TextFile::open_read("/proc/self/fd/" + std::to_string(ends[0]), FileKinds::Streams);
    ::close(ends[0]);
    EXPECT_EQ(p.read_line(), "x");
    EXPECT_EQ(p.read_line(), "y");
    EXPECT_TRUE(p.eof());
    // A folder is no stream either.
    EXPECT_EQ(io_code_of([&] { TextFile::open_read(dir_.path(""), FileKinds::Streams); }), 5);
}

// Every reading path stops a line at kMaxLineBytes: a name line, a skipped line and the bytes that
// the number reader takes one at a time.
struct LineCapCase {
    const char* name;
    std::string content;
    bool too_long;
};

class LineCapTest : public ::testing::TestWithParam<LineCapCase> {};

std::string long_run(std::size_t n) {
    return std::string(n, 'n');
}

TEST_P(LineCapTest, ReadLineSkipLineAndGetAgree) {
    const LineCapCase& c = GetParam();
    // Each call starts a new TextFile, because read_all uses up its input. The result tells
    // whether the line limit stopped the reading; any other exception goes through and fails the
    // test.
    const auto outcome = [&c](const std::function<void(TextFile&)>& read_all) {
        TextFile f = TextFile::from_bytes(c.content);
        try {
            read_all(f);
        } catch (const LineTooLongError& e) {
            EXPECT_STREQ(e.what(), "Line too long in coordinates file (more than 65536 bytes)");
            return true;
        }
        return false;
    };
    EXPECT_EQ(outcome([](TextFile& f) {
                  while (!f.eof()) {
                      f.read_line();
                  }
              }),
              c.too_long)
        << "read_line";
    EXPECT_EQ(outcome([](TextFile& f) {
                  while (!f.eof()) {
                      f.skip_line();
                  }
              }),
              c.too_long)
        << "skip_line";
    // Here the count has to last from one get to the next and start again at a line end. Otherwise
    // the case with two full lines, 131072 bytes of text, would be refused.
    EXPECT_EQ(outcome([](TextFile& f) {
                  while (f.get() != TextFile::kEnd) {
                  }
              }),
              c.too_long)
        << "get";
}

// The limit is 65536 bytes of text, line ends excluded. 65535 bytes plus two lone LFs make 65537
// and are too long. With byte 26 after 10 bytes, the 70000 behind it are never reached.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LineCapTest,
    ::testing::Values(LineCapCase{"exactly_the_cap", long_run(65536) + "\r\nx", false},
                      LineCapCase{"one_byte_over", long_run(65537) + "\r\nx", true},
                      LineCapCase{"over_on_the_last_line", "a\r\n" + long_run(65537), true},
                      LineCapCase{"line_ends_not_counted",
                                  "\r\n" + long_run(65536) + "\r\n" + long_run(65536), false},
                      LineCapCase{"a_lone_lf_is_text", long_run(65535) + "\n\n", true},
                      LineCapCase{"byte_26_ends_the_file_first",
                                  long_run(10) + "\x1a" + long_run(70000), false}),
    [](const ::testing::TestParamInfo<LineCapCase>& info) { return std::string(info.param.name); });

TEST_F(TextFileTest, EndlessDeviceStopsAtTheLineCap) {
    // /dev/zero as a stream: NUL bytes without a line end, never an end of file.
    TextFile f = TextFile::open_read("/dev/zero", FileKinds::Streams);
    // Without the limit this read would collect bytes for ever, and skip_line below would never
    // return.
    EXPECT_THROW(f.read_line(), LineTooLongError);
    TextFile g = TextFile::open_read("/dev/zero", FileKinds::Streams);
    EXPECT_THROW(g.skip_line(), LineTooLongError);
}

// Bytes read from memory give what the same bytes give from a file, also after a move (a short
// text lives inside the string object itself).
TEST_F(TextFileTest, BytesFromMemoryReadAsTheFile) {
    const std::string contents[] = {"", "a", "a\rb\r\nc\n d\n\r\r\nx\r\n\ny",
                                    std::string("ab\x1a"
                                                "cd\r\nef",
                                                9),
                                    long_run(5000) + "\r\n" + long_run(9000) + "\r"};
    for (const std::string& content : contents) {
        TextFile file = TextFile::open_read(dir_.write("same.txt", content));
        TextFile moved_from = TextFile::from_bytes(content);
        TextFile memory = std::move(moved_from);
        // The file's eof drives the loop while the memory reader is checked beside it; the check
        // after the loop catches a memory reader that has lines left over.
        while (!file.eof()) {
            ASSERT_FALSE(memory.eof());
            EXPECT_EQ(memory.read_line(), file.read_line());
        }
        EXPECT_TRUE(memory.eof());
        EXPECT_EQ(io_code_of([&] { memory.write("x"); }), 105);
        memory.close();
        EXPECT_EQ(io_code_of([&] { memory.read_line(); }), 103);
    }
}

}  // namespace
}  // namespace vortelle
