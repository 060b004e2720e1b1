// vortelle-movie as a process, on keyframes that vortelle-render draws for a location of zoom 1e3:
// the video's frame count, size and rate; its first frame the whole set's keyframe and its last
// the location's, in the keyframes' own colours; a frame on a keyframe between them; an
// interrupted run leaves nothing; folders and options it cannot use are refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "core/files/exr_file.h"
#include "movie/frame_composer.h"
#include "test_support.h"
#include "video_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 54;
constexpr int kRunMs = 120000;

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string err;
};

pid_t spawn(const std::vector<std::string>& args, int* err_fd) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(pipe_fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    *err_fd = pipe_fds[0];
    return pid;
}

Outcome finish(pid_t pid, int err_fd, std::string err = {}) {
    Outcome r;
    r.err = std::move(err);
    test_support::read_to_end(err_fd, &r.err, kRunMs, pid);
    ::close(err_fd);
    int status = 0;
    if (test_support::wait_child(pid, &status, kRunMs)) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return r;
}

Outcome run(const std::vector<std::string>& args) {
    int err_fd = -1;
    const pid_t pid = spawn(args, &err_fd);
    return pid > 0 ? finish(pid, err_fd) : Outcome{};
}

std::vector<std::string> movie(const std::string& dir, const std::string& out,
                               std::vector<std::string> more = {}) {
    std::vector<std::string> args{VORTELLE_MOVIE_BIN, dir, out};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A keyframe's colours, as vortelle-render wrote them (linear light), back to sRGB bytes.
std::vector<std::uint8_t> keyframe_rgb(const std::string& path) {
    const vortelle::ExrContents c = vortelle::read_exr(path);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
    const char* names[3] = {"R", "G", "B"};
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double l = c.float_channels.at(names[k])[i];
            const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            rgb[3 * i + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(s * 255), 0L, 255L));
        }
    }
    return rgb;
}

// The peak signal-to-noise ratio of b against a, in dB, over the pixels of [x0, x1) x [y0, y1),
// each side a multiple of 2. Taken of the means of 2 x 2 pixels: a 4:2:0 video keeps one colour
// for each such block, and the fixture's colours change at nearly every pixel.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int x0 = 0,
            int y0 = 0, int x1 = kWidth, int y1 = kHeight) {
    const auto mean = [](const std::vector<std::uint8_t>& p, int x, int y, int k) {
        const auto at = [&](int dx, int dy) {
            return static_cast<double>(p[(static_cast<std::size_t>(y + dy) * kWidth + x + dx) * 3 +
                                         static_cast<std::size_t>(k)]);
        };
        return (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4;
    };
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; y += 2) {
        for (int x = x0; x < x1; x += 2) {
            for (int k = 0; k < 3; ++k) {
                const double d = mean(a, x, y, k) - mean(b, x, y, k);
                sum += d * d;
                ++n;
            }
        }
    }
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class MovieTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() /
                             ("vortelle-movie-test-" + std::to_string(::getpid())));
        fs::create_directories(*root_);
        const std::string location = (*root_ / "seahorse.txt").string();
        ASSERT_TRUE(test_support::write_file(location,
                                             "Re: -0.7436438870371587\n"
                                             "Im: 0.1318259042053119\n"
                                             "Zoom: 1e3\n"
                                             "Iterations: 600\n"));
        // Classic colours depend on the counts alone: the keyframes' own are then the video's.
        const Outcome r = run({VORTELLE_RENDER_BIN, "--location", location, "--size",
                               std::to_string(kWidth) + "x" + std::to_string(kHeight),
                               "--keyframes", keyframes(), "--colouring", "classic", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*root_, ec);
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        out_dir_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(out_dir_);
        fs::create_directories(out_dir_);
    }

    static std::string keyframes() { return (*root_ / "keyframes").string(); }
    static int keyframe_count() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(keyframes())) {
            n += e.path().extension() == ".exr" ? 1 : 0;
        }
        return n;
    }
    static std::string keyframe(int k) {
        char name[32];
        std::snprintf(name, sizeof name, "keyframe-%05d.exr", k);
        return (fs::path(keyframes()) / name).string();
    }
    std::string out(const std::string& name = "zoom.mp4") const {
        return (out_dir_ / name).string();
    }

    static fs::path* root_;
    fs::path out_dir_;
};

fs::path* MovieTest::root_ = nullptr;

TEST_F(MovieTest, HasTheFramesSizeAndRateAsked) {
    struct Case {
        std::vector<std::string> options;
        int fps;
        double octaves_per_second;
        int width, height;
    };
    const Case cases[] = {{{"--fps", "6"}, 6, 1, kWidth, kHeight},
                          {{"--fps=10", "--octaves-per-second", "2.5"}, 10, 2.5, kWidth, kHeight},
                          {{"--fps", "6", "--size", "48x28"}, 6, 1, 48, 28}};
    const int k = keyframe_count();
    ASSERT_GT(k, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        const Outcome r = run(movie(keyframes(), out(), c.options));
        ASSERT_EQ(r.status, 0) << r.err;
        const test_movie::Video v = test_movie::read_video(out());
        ASSERT_EQ(v.error, "");
        EXPECT_NE(v.format.find("mp4"), std::string::npos) << v.format;
        EXPECT_EQ(v.codec, "h264");
        EXPECT_EQ(v.pixel_format, "yuv420p");
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
        EXPECT_EQ(v.rate.num, c.fps * v.rate.den);
        const long frames = std::lround((k - 1) * c.fps / c.octaves_per_second) + 1;
        EXPECT_EQ(static_cast<long>(v.frames.size()), frames);
        EXPECT_EQ(vortelle::movie::frame_count(k, c.fps, c.octaves_per_second), frames);
    }
}

TEST(FramePlaceTest, FramesGoFromTheWholeSetToTheLocationAtOneRate) {
    using vortelle::movie::frame_place;
    struct Case {
        long frame, frames;
        int keyframes;
        int outer, inner;
        double octaves, magnification;
    };
    const Case cases[] = {
        {0, 61, 3, 2, 1, 2.0, 1.0},            // the whole set, its deeper keyframe inset
        {60, 61, 3, 0, -1, 0.0, 1.0},          // the location alone
        {30, 61, 3, 1, 0, 1.0, 1.0},           // on the middle keyframe
        {15, 61, 3, 2, 1, 1.5, std::sqrt(2)},  // half an octave in
        {0, 1, 1, 0, -1, 0.0, 1.0},            // a single keyframe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame) + " of " + std::to_string(c.frames));
        const vortelle::movie::FramePlace p = frame_place(c.frame, c.frames, c.keyframes);
        EXPECT_EQ(p.outer, c.outer);
        EXPECT_EQ(p.inner, c.inner);
        EXPECT_DOUBLE_EQ(p.octaves, c.octaves);
        EXPECT_NEAR(p.magnification, c.magnification, 1e-12);
    }
}

TEST_F(MovieTest, FramesOnKeyframesShowThem) {
    const int k = keyframe_count();
    constexpr int kFps = 4;
    const Outcome r = run(movie(keyframes(), out(), {"--fps", std::to_string(kFps), "--crf", "0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const test_movie::Video v = test_movie::read_video(out());
    ASSERT_EQ(v.error, "");
    ASSERT_EQ(static_cast<int>(v.frames.size()), (k - 1) * kFps + 1);
    // Frame f lies on keyframe k - 1 - f / fps: the whole set first, the location last, and one
    // keyframe between them, whose centre quarter is the next deeper keyframe inset at half size.
    struct Case {
        int frame;
        int keyframe;
    };
    const Case cases[] = {{0, k - 1}, {(k - 1) * kFps, 0}, {3 * kFps, k - 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame) + ", keyframe " +
                     std::to_string(c.keyframe));
        const std::vector<std::uint8_t> expected = keyframe_rgb(keyframe(c.keyframe));
        const std::vector<std::uint8_t>& got = v.frames[static_cast<std::size_t>(c.frame)];
        EXPECT_GT(psnr(expected, got), 30.0);
        // The centre quarter is the deeper keyframe at half size, four of its points in each of
        // the keyframe's pixels where the keyframe has one: near 27 dB against the keyframe's
        // own at these colours, near 10 with the inset drawn at the wrong scale.
        EXPECT_GT(
            psnr(expected, got, kWidth / 4, kHeight / 4 + 1, 3 * kWidth / 4, 3 * kHeight / 4 + 1),
            22.0);
    }
}

TEST_F(MovieTest, ColoursFlowAcrossKeyframes) {
    // Smooth colours, fitted once for the whole sequence: where one keyframe hands over to the
    // next, a frame differs from the one before no more than elsewhere.
    const int k = keyframe_count();
    constexpr int kFps = 12;
    const Outcome r =
        run(movie(keyframes(), out(), {"--fps", std::to_string(kFps), "--colouring", "smooth"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const test_movie::Video v = test_movie::read_video(out());
    ASSERT_EQ(v.error, "");
    const long frames = static_cast<long>(v.frames.size());
    ASSERT_EQ(frames, (k - 1) * kFps + 1);
    std::vector<double> within, across;
    for (long f = 0; f + 1 < frames; ++f) {
        const bool handover = vortelle::movie::frame_place(f, frames, k).outer !=
                              vortelle::movie::frame_place(f + 1, frames, k).outer;
        (handover ? across : within)
            .push_back(psnr(v.frames[static_cast<std::size_t>(f)],
                            v.frames[static_cast<std::size_t>(f + 1)]));
    }
    ASSERT_EQ(static_cast<int>(across.size()), k - 1);
    std::sort(within.begin(), within.end());
    const double typical = within[within.size() / 2];
    for (std::size_t i = 0; i < across.size(); ++i) {
        // Measured at least 3.5 dB below the typical step; near 9 below with a fit of its own for
        // each keyframe.
        EXPECT_GT(across[i], typical - 6.0) << "handover " << i << ", typical " << typical;
    }
}

TEST_F(MovieTest, InterruptedRunLeavesNoFile) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // Many frames, so that the run is still going when the signal comes.
        int err_fd = -1;
        const pid_t pid =
            spawn(movie(keyframes(), out(), {"--fps", "1000", "--preset", "medium"}), &err_fd);
        ASSERT_GT(pid, 0);
        // Its first line of progress says it is past the set-up and drawing frames.
        std::string err;
        const auto deadline = test_support::deadline_in(kRunMs);
        char buffer[256];
        while (err.find("\nframe ") == std::string::npos && test_support::ms_left(deadline) > 0) {
            pollfd p{err_fd, POLLIN, 0};
            if (::poll(&p, 1, test_support::ms_left(deadline)) <= 0) {
                break;
            }
            const ssize_t n = ::read(err_fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            err.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(pid, signal);
        const Outcome r = finish(pid, err_fd, err);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(names_in(out_dir_.string()), std::vector<std::string>{});
    }
}

TEST_F(MovieTest, RefusesWhatItCannotUse) {
    // A folder with keyframes, one of them missing, and a folder of something else.
    const fs::path partial = out_dir_ / "partial";
    fs::copy(keyframes(), partial);
    fs::remove(partial / fs::path(keyframe(2)).filename());
    const fs::path foreign = out_dir_ / "foreign";
    fs::create_directories(foreign);
    ASSERT_TRUE(test_support::write_file((foreign / "manifest.txt").string(), "shopping list\n"));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string video = out();
    const Case cases[] = {
        {"no folder", movie((out_dir_ / "none").string(), video), 1, "No such file"},
        {"a file", movie(keyframe(0), video), 1, "not a folder"},
        {"foreign folder", movie(foreign.string(), video), 1, "not a folder of keyframes"},
        {"keyframe missing", movie(partial.string(), video), 1, "keyframe-00002.exr"},
        {"no video named", {VORTELLE_MOVIE_BIN, keyframes()}, 2, "DIR OUT.mp4"},
        {"rate 0", movie(keyframes(), video, {"--fps", "0"}), 2, "invalid rate"},
        {"odd size", movie(keyframes(), video, {"--size", "95x54"}), 2, "invalid size"},
        {"other shape", movie(keyframes(), video, {"--size", "96x96"}), 2, "shape"},
        {"no octaves", movie(keyframes(), video, {"--octaves-per-second", "0"}), 2, "octaves"},
        {"unknown option", movie(keyframes(), video, {"--zoom", "2"}), 2, "--zoom"},
        {"bad scheme", movie(keyframes(), video, {"--scheme", "grey"}), 2, "unknown scheme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(video));
    }
}

}  // namespace
