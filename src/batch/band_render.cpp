#include "batch/band_render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "batch/render_output.h"
#include "core/classic/fpu_control.h"
#include "core/classic/render_engine.h"
#include "core/colour/iteration_colors.h"

namespace vortelle::batch {

namespace {

constexpr int kBandPixels = 1 << 16;
constexpr int kMinBandRows = 4;
constexpr int kMaxBandRows = 256;

// Paints the rows of one band from their counts into the band's file rows.
class BandSink : public CountRowSink {
  public:
    BandSink(const PictureWriter& writer, const ColorTable& colors, int width,
             const std::function<void()>& row_done)
        : width_(width),
          stride_(writer.row_stride()),
          bottom_up_(writer.bottom_up()),
          row_done_(row_done) {
        // Each colour once into the file's byte order, with a fourth byte so that a pixel is
        // one 4-byte store (the next pixel's store overwrites the spare byte).
        for (int i = 0; i < kColorCount; ++i) {
            unsigned char bytes[4] = {};
            writer.pixel_bytes(colors[static_cast<std::size_t>(i)], bytes);
            std::memcpy(&file_colors_[static_cast<std::size_t>(i)], bytes, 4);
        }
    }

    // The band now being drawn: where its file rows go, and how many there are.
    void set_band(unsigned char* rows, int count) {
        rows_ = rows;
        band_height_ = count;
    }

    void row_done(int y, const std::uint16_t* counts, const int* columns) override {
        const int slot = bottom_up_ ? band_height_ - 1 - y : y;
        unsigned char* out = rows_ + stride_ * static_cast<std::size_t>(slot);
        const int last = width_ - 1;
        for (int x = 0; x < last; ++x) {
            std::memcpy(out + 3 * static_cast<std::size_t>(x), &file_colors_[counts[columns[x]]],
                        4);
        }
        std::memcpy(out + 3 * static_cast<std::size_t>(last), &file_colors_[counts[columns[last]]],
                    3);
        // BMP padding, by the thread that paints the row.
        std::memset(out + 3 * static_cast<std::size_t>(width_), 0,
                    stride_ - 3 * static_cast<std::size_t>(width_));
        if (row_done_) {
            row_done_();
        }
    }

  private:
    int width_;
    std::size_t stride_;
    bool bottom_up_;
    unsigned char* rows_ = nullptr;
    const std::function<void()>& row_done_;
    int band_height_ = 0;
    std::array<std::uint32_t, kColorCount> file_colors_{};
};

// Writes finished bands on a thread of its own while the next band is rendered: two buffers, one
// being painted while the other is written. A failure of the file stops the render at the next
// row and is raised by finish().
class BandWriter {
  public:
    // Writes one finished band: its rows in file order, the band's first picture row.
    using WriteBand = std::function<void(const unsigned char* rows, int count, int y0)>;

    BandWriter(PictureWriter& writer, WriteBand write_band, std::size_t band_bytes)
        : writer_(writer),
          write_band_(std::move(write_band)),
          // Painted by the render threads before anything reads them.
          buffers_{std::make_unique_for_overwrite<unsigned char[]>(band_bytes),
                   std::make_unique_for_overwrite<unsigned char[]>(band_bytes)} {
        // A system that grants no further thread gets its bands written in turn instead.
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
        }
    }
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;
    ~BandWriter() { stop(); }

    const std::atomic<bool>& failed() const noexcept { return failed_; }

    // The buffer to paint the next band into, once it has been written; null after a failure.
    unsigned char* free_buffer() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_ < kBuffers || failed_.load(); });
        return failed_.load() ? nullptr : buffers_[next_ % kBuffers].get();
    }
    // The band painted into free_buffer() is complete: `count` rows from picture row y0, to be
    // written.
    void write(int count, int y0) {
        if (!thread_.joinable()) {
            write_band(next_++ % kBuffers, count, y0);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            counts_[next_ % kBuffers] = count;
            first_rows_[next_ % kBuffers] = y0;
            ++next_;
            ++queued_;
        }
        changed_.notify_all();
    }
    // Waits for every band to be written, then completes the file; raises the first failure.
    void finish() {
        stop();
        if (error_) {
            std::rethrow_exception(error_);
        }
        writer_.finish();
    }

  private:
    static constexpr int kBuffers = 2;

    void loop() {
        std::unique_lock lock(mutex_);
        for (int band = 0;; ++band) {
            changed_.wait(lock, [this] { return queued_ > 0 || ending_; });
            if (queued_ == 0) {
                return;
            }
            const int slot = band % kBuffers;
            lock.unlock();
            write_band(slot, counts_[slot], first_rows_[slot]);
            lock.lock();
            --queued_;
            changed_.notify_all();
        }
    }
    void write_band(int slot, int count, int y0) {
        try {
            if (!failed_.load()) {
                write_band_(buffers_[slot].get(), count, y0);
            }
        } catch (...) {
            error_ = std::current_exception();
            failed_.store(true);
        }
    }
    void stop() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    PictureWriter& writer_;
    WriteBand write_band_;
    std::unique_ptr<unsigned char[]> buffers_[kBuffers];
    int counts_[kBuffers] = {};
    int first_rows_[kBuffers] = {};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;  // bands handed over so far
    int queued_ = 0;          // of those, not yet written
    bool ending_ = false;
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    std::thread thread_;  // last: started once everything above is ready; none if refused
};

// Rows of equal |y| (bit for bit) have equal counts, so equal file rows. When the file takes rows
// by position, the first row of such a group is also written in the place of each member in
// another band, and those members are left out of their own band.
class SharedRows {
  public:
    // BMP bands, taken from the bottom: band k holds rows [h - (k + 1) band, h - k band).
    SharedRows(const double* ys, int height, int band)
        : height_(height), band_(band), skip_(static_cast<std::size_t>(height), 0) {
        const std::vector<int> rep = rows_of_equal_counts(ys, height);
        for (int row = 0; row < height; ++row) {
            const int first = rep[static_cast<std::size_t>(row)];
            if (band_of(row) != band_of(first)) {
                skip_[static_cast<std::size_t>(row)] = 1;
                copies_.emplace_back(first, row);
            }
        }
        std::stable_sort(copies_.begin(), copies_.end(), [this](const auto& l, const auto& r) {
            return band_of(l.first) < band_of(r.first);
        });
    }

    // By picture row: written as a copy from another band.
    const char* skip() const noexcept { return skip_.data(); }

    // Writes the band of picture rows [y0, y0 + count), given in file order: the rows not left
    // out, then the copies of its rows that other bands leave out.
    void write_band(PictureWriter& writer, const unsigned char* rows, int count, int y0) const {
        const std::size_t stride = writer.row_stride();
        const int top = y0 + count - 1;  // the picture row of the band's first file row
        const int file0 = height_ - 1 - top;
        for (int s = 0; s < count;) {
            if (skip_[static_cast<std::size_t>(top - s)] != 0) {
                ++s;
                continue;
            }
            int e = s + 1;
            while (e < count && skip_[static_cast<std::size_t>(top - e)] == 0) {
                ++e;
            }
            writer.write_rows_at(rows + stride * static_cast<std::size_t>(s), e - s, file0 + s);
            s = e;
        }
        const int band = band_of(top);
        auto it = std::lower_bound(
            copies_.begin(), copies_.end(), band,
            [this](const std::pair<int, int>& c, int k) { return band_of(c.first) < k; });
        for (; it != copies_.end() && band_of(it->first) == band; ++it) {
            const int slot = top - it->first;
            writer.write_rows_at(rows + stride * static_cast<std::size_t>(slot), 1,
                                 height_ - 1 - it->second);
        }
    }

  private:
    int band_of(int y) const noexcept { return (height_ - 1 - y) / band_; }

    int height_;
    int band_;
    std::vector<char> skip_;
    std::vector<std::pair<int, int>> copies_;  // (row painted, row written as its copy), by band
};

}  // namespace

int band_rows(int width) {
    const int rows = kBandPixels / std::max(width, 1);
    return std::clamp(rows / 4 * 4, kMinBandRows, kMaxBandRows);
}

std::uint64_t band_render_bytes(int width, int height, unsigned threads) {
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto band = static_cast<std::uint64_t>(std::min(band_rows(width), height));
    // The tables, and the search for rows of equal |y| across bands (keys while sorting, each
    // row's first equal, the rows left out, the copies).
    const std::uint64_t tables = 8 * (w + h) + (16 + 4 + 1 + 8) * h;
    // Two bands of file rows: one painted while the other is written.
    const std::uint64_t file_rows = 2 * ((3 * w + 3) / 4 * 4 * band);
    // Counts, the column analysis (keys while sorting, representatives, the pass's columns)
    // and the row analysis of a band.
    const std::uint64_t engine = 2 * w * band + 16 * w + 4 * w + 8 * w + 40 * band;
    // Real parts, columns and counts of a row for each thread.
    const std::uint64_t scratch = std::uint64_t{std::max(threads, 1u)} * (8 + 4 + 2) * w;
    return tables + file_rows + engine + scratch;
}

void render_in_bands(const BandRequest& request, PictureWriter& writer,
                     const std::function<void()>& row_done) {
    const int w = request.width;
    const int h = request.height;
    ColorTable colors{};
    std::int32_t limit = 0;
    apply_color_scheme(request.scheme, colors, limit);
    if (request.max_iterations != 0 && request.max_iterations != limit) {
        // Another limit within the palette: the colours any limit gets, entry by entry.
        const IterationColors any_limit(request.scheme,
                                        static_cast<std::uint32_t>(request.max_iterations));
        limit = request.max_iterations;
        for (int k = 0; k <= limit; ++k) {
            colors[static_cast<std::size_t>(k)] = any_limit(static_cast<std::uint32_t>(k));
        }
    }

    // The window's table fill: y first, then x, each over the whole picture, in extended.
    ensure_x87_extended_precision();
    const Extended dx = request.x_max - request.x_min;
    const Extended dy = request.y_max - request.y_min;
    const auto ys = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(h));
    const auto xs = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(w));
    fill_coords(ys.get(), static_cast<unsigned>(h), request.y_min, dy);
    fill_coords(xs.get(), static_cast<unsigned>(w), request.x_min, dx);

    const int band = std::min(band_rows(w), h);
    BandSink sink(writer, colors, w, row_done);
    RenderEngine engine({request.threads});
    std::optional<SharedRows> shared;
    BandWriter::WriteBand write_band;
    if (writer.rows_by_position() && writer.bottom_up()) {
        shared.emplace(ys.get(), h, band);
        write_band = [&writer, &shared](const unsigned char* rows, int count, int y0) {
            shared->write_band(writer, rows, count, y0);
        };
    } else {
        write_band = [&writer](const unsigned char* rows, int count, int) {
            writer.write_rows(rows, count);
        };
    }
    BandWriter output(writer, std::move(write_band),
                      writer.row_stride() * static_cast<std::size_t>(band));
    bool begun = false;
    for (int done = 0; done < h; done += band) {
        const int count = std::min(band, h - done);
        // In the file's order: from the bottom for BMP.
        const int y0 = writer.bottom_up() ? h - done - count : done;
        if (!begun) {
            RenderView view;
            view.x_coords = xs.get();
            view.y_coords = ys.get() + y0;
            view.width = w;
            view.height = count;
            view.max_iterations = limit;
            view.colors = colors.data();
            engine.begin(view);
            begun = true;
        } else {
            engine.begin_rows(ys.get() + y0, count);
        }
        unsigned char* rows = output.free_buffer();
        if (rows == nullptr) {
            break;  // the file failed; finish() says how
        }
        sink.set_band(rows, count);
        if (shared) {
            engine.skip_rows(shared->skip() + y0);
        }
        engine.run_full_pass(sink, output.failed());
        if (shared && row_done) {
            // Rows written from another band are done too.
            for (int y = y0; y < y0 + count; ++y) {
                if (shared->skip()[y] != 0) {
                    row_done();
                }
            }
        }
        output.write(count, y0);
    }
    output.finish();
}

}  // namespace vortelle::batch
