// One whole render's protocol around its passes: an error in a pass still ends the run as any run
// ends, and the preview flags are read when the run reaches each pass.
#include "core/view/render_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/classic/render_engine.h"
#include "core/colour/palettes.h"

using namespace vortelle;

namespace {

constexpr int kWidth = 16;
constexpr int kHeight = 12;

const char* name_of(PassKind kind) {
    switch (kind) {
        case PassKind::Coarse4x4:
            return "4x4";
        case PassKind::Medium2x2:
            return "2x2";
        case PassKind::Full:
            break;
    }
    return "full";
}

struct PassFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes down what the run tells it, and does what the test asks at given moments.
class Recorder : public RenderObserver {
  public:
    explicit Recorder(std::atomic<bool>& drawing) : drawing_(drawing) {}

    std::vector<std::string> events;  // on the thread that runs the render
    PassKind throw_in = PassKind::Full;
    bool throws = false;
    std::function<void(PassKind)> on_pass_started;
    bool drawing_at_busy_false = true;

    Size picture_size() override { return {kWidth, kHeight}; }
    void busy_changed(bool busy) override {
        events.push_back(busy ? "busy" : "idle");
        if (!busy) {
            drawing_at_busy_false = drawing_.load();
        }
    }
    void pass_started(PassKind kind) override {
        events.push_back(std::string("start ") + name_of(kind));
        if (on_pass_started) {
            on_pass_started(kind);
        }
    }
    void pass_ended(PassKind kind) override {
        events.push_back(std::string("end ") + name_of(kind));
    }
    void progress() override { events.push_back("progress"); }
    // On a render thread: a failing row of the chosen pass.
    void row_done(PassKind kind, int, std::atomic<bool>&) override {
        if (throws && kind == throw_in) {
            throw PassFailed("row failed");
        }
    }

  private:
    std::atomic<bool>& drawing_;
};

struct Session {
    std::vector<double> xs = std::vector<double>(kWidth);
    std::vector<double> ys = std::vector<double>(kHeight);
    ColorTable colors{};
    std::atomic<bool> with4x4{true};
    std::atomic<bool> with2x2{true};
    std::atomic<bool> drawing{false};
    std::atomic<bool> terminated{false};
    PixelBuffer target{kWidth, kHeight};
    RenderEngine engine;
    RenderRequest request;

    Session() {
        std::int32_t limit = 0;
        apply_color_scheme(ColorScheme::DoubleRainbow, colors, limit);
        request.x_min = -2;
        request.x_max = 1;
        request.y_min = -1.2L;
        request.y_max = 1.1L;
        request.x_coords = xs.data();
        request.x_capacity = xs.size();
        request.y_coords = ys.data();
        request.y_capacity = ys.size();
        request.max_iterations = limit;
        request.colors = colors.data();
        request.interlaced_4x4 = &with4x4;
        request.interlaced_2x2 = &with2x2;
        request.drawing = &drawing;
    }
};

using Events = std::vector<std::string>;

}  // namespace

TEST(RenderSession, AFailingPassStillEndsTheRunAndReachesTheCaller) {
    struct Case {
        PassKind pass;
        Events expected;
    };
    const Case cases[] = {
        {PassKind::Coarse4x4, {"busy", "start 4x4", "end 4x4", "idle"}},
        {PassKind::Medium2x2,
         {"busy", "start 4x4", "end 4x4", "progress", "start 2x2", "end 2x2", "idle"}},
        {PassKind::Full,
         {"busy", "start 4x4", "end 4x4", "progress", "start 2x2", "end 2x2", "progress",
          "start full", "end full", "idle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.pass));
        Session s;
        Recorder observer(s.drawing);
        observer.throws = true;
        observer.throw_in = c.pass;
        EXPECT_THROW(run_render(s.engine, s.request, s.target, s.terminated, observer), PassFailed);
        EXPECT_EQ(observer.events, c.expected);
        EXPECT_TRUE(observer.drawing_at_busy_false);  // busy ends first, then drawing
        EXPECT_FALSE(s.drawing.load());

        // The same engine renders the next run as usual.
        Recorder again(s.drawing);
        run_render(s.engine, s.request, s.target, s.terminated, again);
        EXPECT_EQ(again.events.back(), "idle");
        EXPECT_EQ(again.events.size(), 11u);
        EXPECT_FALSE(s.drawing.load());
    }
}

TEST(RenderSession, PreviewFlagsAreReadWhenTheRunReachesEachPass) {
    struct Case {
        const char* name;
        bool with2x2_at_start;
        bool with2x2_from_4x4;  // set while the 4x4 pass starts
        Events expected;
    };
    const Events with_2x2 = {"busy",      "start 4x4", "end 4x4",  "progress",
                             "start 2x2", "end 2x2",   "progress", "start full",
                             "end full",  "progress",  "idle"};
    const Events without_2x2 = {"busy",       "start 4x4", "end 4x4",  "progress", "progress",
                                "start full", "end full",  "progress", "idle"};
    const Case cases[] = {
        {"turned on during the 4x4 pass", false, true, with_2x2},
        {"turned off during the 4x4 pass", true, false, without_2x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.with2x2 = c.with2x2_at_start;
        Recorder observer(s.drawing);
        observer.on_pass_started = [&](PassKind kind) {
            if (kind == PassKind::Coarse4x4) {
                s.with2x2 = c.with2x2_from_4x4;
            }
        };
        run_render(s.engine, s.request, s.target, s.terminated, observer);
        EXPECT_EQ(observer.events, c.expected);
        EXPECT_FALSE(s.drawing.load());
    }
}
