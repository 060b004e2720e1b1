// Two files of one run: each completed before either takes its name, and two names told apart
// by what they lead to rather than by how they are spelt.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/files/output_file.h"
#include "file_fixture.h"

namespace {

using vortelle::OutputFile;
using vortelle::test::TempDir;
namespace fs = std::filesystem;

std::set<std::string> entries(const TempDir& d) {
    std::set<std::string> seen;
    for (const auto& e : fs::directory_iterator(d.path(""))) {
        seen.insert(e.path().filename().string());
    }
    return seen;
}

// With and without unnamed new files (O_TMPFILE), as file systems differ.
class OutputCommitTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { OutputFile::allow_unnamed_files(GetParam()); }
    void TearDown() override { OutputFile::allow_unnamed_files(true); }
};

// complete() leaves the old file under its name; only commit() replaces it. A completed file
// that is never committed (the second file failed) goes away without a trace.
TEST_P(OutputCommitTest, CompleteKeepsTheOldFileUntilCommit) {
    TempDir dir;
    dir.write("a.png", "old a");
    dir.write("b.npy", "old b");
    {
        OutputFile a = OutputFile::open(dir.path("a.png"));
        OutputFile b = OutputFile::open(dir.path("b.npy"));
        a.write("new a", 5);
        a.complete();
        EXPECT_EQ(dir.read("a.png"), "old a");
        b.write("new b", 5);
        b.complete();
        EXPECT_EQ(dir.read("b.npy"), "old b");
        a.commit();
        b.commit();
    }
    EXPECT_EQ(dir.read("a.png"), "new a");
    EXPECT_EQ(dir.read("b.npy"), "new b");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.png", "b.npy"}));
    {
        OutputFile a = OutputFile::open(dir.path("a.png"));
        a.write("newer", 5);
        a.complete();
        OutputFile moved = std::move(a);  // the completed file goes with the move, once
    }
    EXPECT_EQ(dir.read("a.png"), "new a");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.png", "b.npy"}));
}

INSTANTIATE_TEST_SUITE_P(NewFiles, OutputCommitTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Unnamed") : std::string("Named");
                         });

// Pairs of names, with what the folder holds first, and whether they lead to one file.
struct SameFileCase {
    const char* name;
    const char* first;
    const char* second;
    bool same;
};

class SameFileTest : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTest, ByDeviceAndInode) {
    const SameFileCase& c = GetParam();
    TempDir dir;
    dir.write("old.png", "old");
    dir.write("b.png", "b");
    ASSERT_EQ(::symlink("old.png", dir.path("old.npy").c_str()), 0);
    ASSERT_EQ(::symlink("new.png", dir.path("new.npy").c_str()), 0);
    ASSERT_EQ(::link(dir.path("old.png").c_str(), dir.path("hard.npy").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0700), 0);
    OutputFile a = OutputFile::open(dir.path(c.first));
    OutputFile b = OutputFile::open(dir.path(c.second));
    EXPECT_EQ(a.same_file(b), c.same);
    EXPECT_EQ(b.same_file(a), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SameFileTest,
    ::testing::Values(SameFileCase{"OneOldFile", "old.png", "./old.png", true},
                      SameFileCase{"ThroughALink", "old.png", "old.npy", true},
                      SameFileCase{"AHardLink", "old.png", "hard.npy", true},
                      SameFileCase{"OneNewName", "new.png", "sub/../new.png", true},
                      SameFileCase{"ALinkToANewName", "new.png", "new.npy", true},
                      SameFileCase{"AnOldFileAndANewName", "old.png", "sub/../new.npy", false},
                      SameFileCase{"TwoOldFiles", "old.png", "b.png", false},
                      SameFileCase{"TwoNewNames", "new.png", "other.png", false},
                      SameFileCase{"OneNameInTwoFolders", "new.png", "sub/new.png", false}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) {
        return std::string(info.param.name);
    });

// A file read for the view is told by its stat, whatever name it was read by.
TEST(OutputFile, IsTheFileReadThroughALink) {
    TempDir dir;
    dir.write("view.kfr", "Re: 0\n");
    dir.write("other.kfr", "Re: 0\n");
    ASSERT_EQ(::symlink("view.kfr", dir.path("c.npy").c_str()), 0);
    const OutputFile out = OutputFile::open(dir.path("c.npy"));
    struct stat view {};
    struct stat other {};
    ASSERT_EQ(::stat(dir.path("view.kfr").c_str(), &view), 0);
    ASSERT_EQ(::stat(dir.path("other.kfr").c_str(), &other), 0);
    EXPECT_TRUE(out.is_file(view));
    EXPECT_FALSE(out.is_file(other));
    // A new name is no file there is yet.
    const OutputFile fresh = OutputFile::open(dir.path("fresh.npy"));
    EXPECT_FALSE(fresh.is_file(view));
}

}  // namespace
