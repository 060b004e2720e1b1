#pragma once
// One whole render of a view, in the order the window's worker has always kept: `drawing` set, the
// busy cursor, the tables filled from the region, then the 4x4, 2x2 and full pass slots, each
// followed by a progress step, the cursor restored and `drawing` cleared last. The window's
// worker and the batch renderer both run it, so a view gives the same pixels in both; each learns
// what happens through an observer.

#include <atomic>
#include <cstddef>

#include "core/classic/render_engine.h"
#include "core/colour/colouring.h"
#include "core/colour/iteration_colors.h"
#include "core/colour/palettes.h"
#include "core/colour/pixel_buffer.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/files/integer_text.h"
#include "core/view/deep_painter.h"

namespace vortelle {

// What a run tells its owner. Every hook has an empty default.
class RenderObserver {
  public:
    virtual ~RenderObserver() = default;

    // Right after `drawing` is set (busy = true) and right before it is cleared (busy = false).
    virtual void busy_changed(bool busy) { (void)busy; }
    // The size of the picture, read once after the region's width and height are known. Only
    // the observer that runs the render is asked.
    struct Size {
        int width = 0;
        int height = 0;
    };
    virtual Size picture_size() { return {}; }
    // Around each pass that runs. pass_ended also runs when the pass ends in an error.
    virtual void pass_started(PassKind kind) { (void)kind; }
    virtual void pass_ended(PassKind kind) { (void)kind; }
    // After each row of samples, on whichever render thread painted it. `terminated` is the run's
    // termination request.
    virtual void row_done(PassKind kind, int row, std::atomic<bool>& terminated) {
        (void)kind, (void)row, (void)terminated;
    }
    // After each of the three pass slots, whether its pass ran or not, unless the run has been
    // asked to end.
    virtual void progress() {}
    // A deep render's phases before and during its passes, with the fraction of each done.
    virtual void phase(DeepPhase phase, double fraction) { (void)phase, (void)fraction; }
    // A deep render that may raise its limit raises it to `limit`, as `unresolved` of the
    // pixels (a share, 0..1) had neither escaped nor been proven interior at the last one. The
    // full pass then runs again over those pixels.
    virtual void limit_raised(std::uint32_t limit, double unresolved) {
        (void)limit, (void)unresolved;
    }
};

struct RenderRequest {
    // Read once at the start of the run.
    Extended x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    // Filled by the run, up to their capacities, which bound the picture.
    double* x_coords = nullptr;
    std::size_t x_capacity = 0;
    double* y_coords = nullptr;
    std::size_t y_capacity = 0;
    std::int32_t max_iterations = 0;
    const TColor* colors = nullptr;
    // Read when the run reaches each preview pass, so a change during the run still counts.
    const std::atomic<bool>* interlaced_4x4 = nullptr;
    const std::atomic<bool>* interlaced_2x2 = nullptr;
    // Set at the start of the run and cleared as its last step (optional).
    std::atomic<bool>* drawing = nullptr;
};

// Runs the whole render into `target`. `terminated` is polled before each table fill, before
// every row of samples and at every progress step. An error ends the run early but still
// restores the cursor and clears `drawing`, then reaches the caller.
void run_render(RenderEngine& engine, const RenderRequest& request, PixelBuffer& target,
                std::atomic<bool>& terminated, RenderObserver& observer);

// A view for the deep engine, read once at the start of the run.
struct DeepRenderRequest {
    const DeepView* view = nullptr;
    std::uint32_t max_iterations = 0;
    // The automatic limit: after the full pass, while more than kNegligibleUnresolved of the
    // pixels neither escaped nor were proven interior, the limit rises kLimitRaise times (up
    // to kMaxIterationLimit, while the memory holds it) and those pixels are counted again.
    // A fixed limit is kept.
    bool raise_limit = false;
    // The highest limit those raises may reach.
    std::uint32_t raise_up_to = kMaxIterationLimit;
    // Paints the target's pixels in its scheme, at the limit the run reaches; not needed when
    // there is no target, nor with a painter.
    const IterationColors* colors = nullptr;
    // How the values become colours (core/colour/colouring.h); null: the default colouring.
    // Smooth colours fit the picture, which the rows of a pass do not know yet: each pass paints
    // with a fit to what the passes before it counted (the first with one to its first row), and
    // a finished run paints the whole picture again from every value, as a recolouring does.
    const Colouring* colouring = nullptr;
    // Paints instead of `colors` and `colouring`, so that its owner may change the scheme while
    // the run goes on (deep_painter.h).
    DeepPainter* painter = nullptr;
    const std::atomic<bool>* interlaced_4x4 = nullptr;
    const std::atomic<bool>* interlaced_2x2 = nullptr;
    std::atomic<bool>* drawing = nullptr;
};

// A share of unresolved pixels up to this is left as it is: in a picture of a few hundred
// thousand pixels it is a few hundred scattered pixels, the ones on the set's hairs (bounded,
// never interior, at any limit), on a row along the real axis of the antenna, or at the very
// edge of a minibrot, which converge too slowly to prove. More is a black area that a higher
// limit opens.
inline constexpr double kNegligibleUnresolved = 0.005;
// The factor of each raise: four, so that a limit a hundred times too low takes four raises,
// each pass about four times the last one's work, which the last pass dominates.
inline constexpr std::uint32_t kLimitRaise = 4;

// The same run for the deep engine: `drawing` and the busy cursor as above, the reference orbit
// and the tables (reported through phase()), then the pass slots, each followed by a progress
// step. The counts stay in the engine; `target` (optional) is painted as the rows are counted.
void run_deep_render(DeepEngine& engine, const DeepRenderRequest& request, PixelBuffer* target,
                     std::atomic<bool>& terminated, RenderObserver& observer);

}  // namespace vortelle
