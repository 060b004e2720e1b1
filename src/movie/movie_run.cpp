/*
 * Makes the video from a folder of keyframes: fits the colouring, draws the frames in order and
 * encodes them into an output file that is committed only at the very end. Three kinds of work
 * overlap: make_movie's thread draws each frame with the row pool, EncodeQueue's thread encodes
 * the frames already drawn, and KeyframeCache colours the next keyframe ahead. An interruption
 * gives 130, and failures are raised as exceptions; either way commit is not reached.
 */
#include "movie/movie_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/row_pool.h"
#include "core/common/usable_cores.h"
#include "core/files/output_file.h"
#include "movie/frame_composer.h"
#include "movie/keyframe_colours.h"
#include "movie/keyframe_folder.h"
#include "movie/video_encoder.h"

namespace vortelle::movie {

namespace {

using Clock = std::chrono::steady_clock;

// An MP4 file's bytes into a new output file; the muxer's writes back into it go in place.
class FileSink : public ByteSink {
  public:
    explicit FileSink(OutputFile& out) : out_(out) {}
    void write_at(std::uint64_t offset, const void* data, std::size_t size) override {
        // end_ is where the next appended byte goes. After 1000 bytes, a write of 8 at offset 40
        // goes in place and end_ stays 1000, so the next write at 1000 is again an append.
        if (offset == end_) {
            out_.write(data, size);
            end_ += size;
        } else {
            out_.write_at(offset, data, size);
            end_ = std::max<std::uint64_t>(end_, offset + size);
        }
    }

  private:
    OutputFile& out_;
    std::uint64_t end_ = 0;
};

// Frames drawn on the calling thread are encoded on another, a few frames behind.
class EncodeQueue {
  public:
    explicit EncodeQueue(VideoEncoder& encoder) : encoder_(encoder) {
        constexpr int kSlots = 3;
        // Sized once, before the thread starts, and not resized after, so references from frame()
        // stay valid. Three slots bound the memory: drawing waits once it is that far ahead.
        slots_.resize(kSlots);
        for (int i = 0; i < kSlots; ++i) {
            free_.push_back(i);
        }
        thread_ = std::thread([this] { encode_loop(); });
    }
    // Joins the thread even when drawing throws; destroying a std::thread that is still joinable
    // would end the program.
    ~EncodeQueue() { close(); }
    EncodeQueue(const EncodeQueue&) = delete;
    EncodeQueue& operator=(const EncodeQueue&) = delete;

    // A buffer to draw the next frame into; raises what the encoder raised.
    int take() {
        std::unique_lock lock(mutex_);
        // Waits for the error as well, because a failed encoding thread gives no slots back and a
        // wait for a free one alone might not end.
        changed_.wait(lock, [this] { return !free_.empty() || error_; });
        rethrow();
        const int slot = free_.front();
        free_.pop_front();
        return slot;
    }
    // Needs no lock: a slot taken from either queue belongs to the thread that took it until it is
    // passed on.
    YuvFrame& frame(int slot) { return slots_[static_cast<std::size_t>(slot)]; }
    void give(int slot) {
        {
            const std::lock_guard lock(mutex_);
            // First in, first out, so the encoder gets the frames in the order they were drawn.
            full_.push_back(slot);
        }
        changed_.notify_all();
    }
    // Waits for every frame given to be encoded, then stops the thread; raises its failure.
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        // close may run twice, from make_movie and then from the destructor; the second call finds
        // nothing to join.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Takes no lock itself: take calls it with the mutex held, and make_movie calls it once close
    // has joined the thread. close does not throw the encoder's error, so a failure in the last
    // frames reaches the caller only through this.
    void rethrow() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

  private:
    void encode_loop() {
        for (;;) {
            int slot = -1;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !full_.empty() || closing_; });
                // Empty after the wait means closing. While frames are left they are encoded
                // first, even when closing_ is already set.
                if (full_.empty()) {
                    return;
                }
                slot = full_.front();
                full_.pop_front();
            }
            // Encodes with the mutex released, so that the drawing thread can go on taking and
            // giving slots.
            try {
                encoder_.add_frame(frame(slot));
            } catch (...) {
                // An exception leaving the thread's function would end the program, so it is kept
                // for rethrow and the drawing thread is woken to find it.
                const std::lock_guard lock(mutex_);
                error_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                const std::lock_guard lock(mutex_);
                free_.push_back(slot);
            }
            changed_.notify_all();
        }
    }

    VideoEncoder& encoder_;
    std::vector<YuvFrame> slots_;
    std::deque<int> free_, full_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

using Keyframe = std::shared_ptr<const ColouredKeyframe>;

// The coloured keyframes a frame needs, the next deeper one made on another thread meanwhile.
class KeyframeCache {
  public:
    KeyframeCache(const KeyframeFolder& folder, const SequenceColouring& colouring,
                  unsigned threads)
        : folder_(folder), colouring_(colouring), threads_(threads) {}

    // With 5 keyframes, the first frame asks for 4, which is made here while 3 is started on
    // another thread; asking for 3 then waits for that one and starts 2. A negative index, the
    // absent inner keyframe of the last frame, gives null.
    Keyframe get(int k) {
        if (k < 0) {
            return nullptr;
        }
        for (const auto& [index, key] : held_) {
            if (index == k) {
                return key;
            }
        }
        Keyframe key;
        if (pending_.valid() && pending_index_ == k) {
            // Waits if the keyframe is not finished and raises what making it raised. It also
            // leaves pending_ invalid, which lets the next one be started below.
            key = pending_.get();
        } else {
            key = make(k);
        }
        held_.emplace_back(k, key);
        // The frames go deeper only: two are needed at a time.
        if (held_.size() > 2) {
            // Drops the oldest. A caller that still holds it keeps it alive through its own
            // shared_ptr.
            held_.erase(held_.begin());
        }
        if (k > 0 && !pending_.valid()) {
            pending_index_ = k - 1;
            pending_ = std::async(std::launch::async, [this, next = k - 1] { return make(next); });
        }
        return key;
    }

  private:
    Keyframe make(int k) const {
        return std::make_shared<const ColouredKeyframe>(
            colour_keyframe(folder_, k, colouring_, threads_));
    }

    const KeyframeFolder& folder_;
    const SequenceColouring& colouring_;
    unsigned threads_;
    std::vector<std::pair<int, Keyframe>> held_;
    // Comes from std::async, so destroying it waits for the thread, which still uses this object;
    // it must stay declared after the members that make reads.
    std::future<Keyframe> pending_;
    int pending_index_ = -1;
};

class Progress {
  public:
    Progress(bool enabled, long frames)
        : enabled_(enabled),
          tty_(::isatty(STDERR_FILENO) == 1),
          frames_(frames),
          start_(Clock::now()) {}

    void done(long frame) {
        if (!enabled_) {
            return;
        }
        const long n = frame + 1;
        const auto now = Clock::now();
        // On a terminal one line kept up to date; elsewhere a line every twentieth of the frames.
        const long every = std::max(1L, frames_ / 20);
        // The last frame is always reported. Before it, a terminal gets at most one update per 250
        // ms, and a log of 481 frames a line at every 24th. The floor of 1 keeps the remainder
        // defined below 20 frames.
        if (tty_ ? now - shown_ < std::chrono::milliseconds(250) && n < frames_
                 : n % every != 0 && n < frames_) {
            return;
        }
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The mean rate since the start: 120 frames in 4 s is 30 a second, so 360 more are put at
        // 12 s.
        const double rate = seconds > 0 ? static_cast<double>(n) / seconds : 0;
        const double left = rate > 0 ? static_cast<double>(frames_ - n) / rate : 0;
        // The trailing spaces cover what a longer line before it left on the terminal.
        std::fprintf(stderr, "%sframe %ld of %ld, %.1f frames/s, about %.0f s left%s",
                     tty_ ? "\r" : "", n, frames_, rate, left, tty_ ? "   " : "\n");
        if (tty_ && n == frames_) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    bool tty_;
    long frames_;
    Clock::time_point start_;
    Clock::time_point shown_{};
};

void check_size(const MovieOptions& o, const KeyframeFolder& f, int& width, int& height) {
    width = o.width > 0 ? o.width : f.width;
    height = o.height > 0 ? o.height : f.height;
    // parse_size has already refused odd sides, so this catches odd keyframes used at their own
    // size.
    if (width % 2 != 0 || height % 2 != 0) {
        throw UsageError("the keyframes are " + std::to_string(f.width) + "x" +
                         std::to_string(f.height) + "; a video needs even sides: give --size WxH");
    }
    // The same shape, within a pixel of rounding either way.
    const long long cross =
        static_cast<long long>(width) * f.height - static_cast<long long>(height) * f.width;
    // Compares the shapes by cross products, without division. For 1920x1080 keyframes the bound
    // is 3840: 854x480 differs by 720 and passes, 1280x800 by 153600 and is refused.
    if (std::llabs(cross) > std::max<long long>(f.width, f.height) * 2) {
        throw UsageError("--size " + std::to_string(width) + "x" + std::to_string(height) +
                         " is not the keyframes' shape (" + std::to_string(f.width) + "x" +
                         std::to_string(f.height) + ")");
    }
}

}  // namespace

int make_movie(const MovieOptions& o, const std::atomic<bool>& interrupted) {
    const KeyframeFolder folder = read_keyframe_folder(o.dir);
    int width = 0, height = 0;
    check_size(o, folder, width, height);
    const unsigned threads = o.threads > 0 ? o.threads : usable_cores();
    const long frames = frame_count(folder.count(), o.fps, o.octaves_per_second);
    if (!o.quiet) {
        std::fprintf(stderr, "vortelle-movie: %d keyframes, %ld frames of %dx%d at %d a second\n",
                     folder.count(), frames, width, height, o.fps);
    }
    const SequenceColouring colouring =
        fit_sequence(folder, colouring_of(o, folder.colouring), o.scheme.value_or(folder.scheme),
                     threads, &interrupted);
    // Tested before the fit is used, as a stopped fit covers only some keyframes, and before the
    // output is opened.
    if (interrupted.load()) {
        std::fprintf(stderr, "vortelle-movie: interrupted; no video was written\n");
        return 130;
    }
    OutputFile out = OutputFile::open(o.out);
    if (out.target() != OutputFile::Target::File) {
        throw EncodeError("cannot write " + printable_name(o.out) +
                          ": an MP4 file is written back into, so it must be a file, not a "
                          "device or pipe");
    }
    FileSink sink(out);
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = o.fps;
    settings.preset = o.preset;
    settings.crf = o.crf;
    VideoEncoder encoder(settings, sink);
    const FrameComposer composer(width, height, folder.width, folder.height);
    RowPool pool(threads);
    // Half the threads, because a keyframe is coloured while the pool is drawing frames.
    KeyframeCache keys(folder, colouring, std::max(1u, threads / 2));
    Progress progress(!o.quiet, frames);
    {
        // Declared after the encoder and in a scope of its own, so its thread has ended before
        // finish is called or the encoder destroyed.
        EncodeQueue queue(encoder);
        for (long f = 0; f < frames; ++f) {
            if (interrupted.load()) {
                queue.close();
                std::fprintf(stderr,
                             "\nvortelle-movie: interrupted after %ld of %ld frames; "
                             "no video was written\n",
                             f, frames);
                return 130;
            }
            const FramePlace place = frame_place(f, frames, folder.count());
            // Outer before inner: the cache drops its oldest entry, so the deeper keyframe must go
            // in last to be there as the next outer one.
            const Keyframe outer = keys.get(place.outer);
            const Keyframe inner = keys.get(place.inner);
            const int slot = queue.take();
            composer.compose(place, *outer, inner.get(), queue.frame(slot), pool);
            queue.give(slot);
            progress.done(f);
        }
        // In this order: close lets the last frames be encoded, and only then is the error final.
        // Without rethrow, finish would run after a failed frame.
        queue.close();
        queue.rethrow();
    }
    encoder.finish();
    // Catches an interruption that came after the last frame's test or during finish, while the
    // output is still uncommitted.
    if (interrupted.load()) {
        std::fprintf(stderr, "\nvortelle-movie: interrupted; no video was written\n");
        return 130;
    }
    out.commit();
    return 0;
}

}  // namespace vortelle::movie
