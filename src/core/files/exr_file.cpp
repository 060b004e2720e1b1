#include "core/files/exr_file.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace vortelle {

namespace {

// The library seeks back to put its offset table in front of the pixels. A new file takes the
// bytes where they belong as they come; a device or pipe takes them in order only, so the file
// is made in memory first.
class FileStream : public Imf::OStream {
  public:
    explicit FileStream(OutputFile& out)
        : Imf::OStream("exr"), out_(out), in_place_(out.target() == OutputFile::Target::File) {}

    void write(const char c[], int n) override {
        const auto size = static_cast<std::size_t>(n);
        try {
            if (!in_place_) {
                if (held_.size() < pos_ + size) {
                    held_.resize(pos_ + size);
                }
                std::memcpy(held_.data() + pos_, c, size);
            } else if (pos_ == end_) {
                out_.write(c, size);
            } else {
                out_.write_at(pos_, c, size);
            }
        } catch (...) {
            // Kept to be raised as it was: the library wraps or swallows what passes through it.
            if (!error_) {
                error_ = std::current_exception();
            }
            throw Iex::IoExc("write failed");
        }
        pos_ += size;
        end_ = std::max(end_, pos_);
    }
    std::uint64_t tellp() override { return pos_; }
    void seekp(std::uint64_t pos) override { pos_ = pos; }

    // The first failure of a write, raised as it came; nothing when every write went through.
    void raise_failure() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

    // After the library's file is closed: a held file written out.
    void finish() {
        raise_failure();
        if (!in_place_) {
            out_.write(held_.data(), held_.size());
        }
    }

  private:
    OutputFile& out_;
    bool in_place_;
    std::uint64_t pos_ = 0;
    std::uint64_t end_ = 0;
    std::vector<char> held_;
    std::exception_ptr error_;
};

// ZIP compresses 16 scan lines as one block: whole blocks at a time, one for each thread.
constexpr int kBlockRows = 16;
constexpr std::size_t kBlockBytes = std::size_t{8} << 20;

struct Channel {
    const char* name;
    Imf::PixelType type;
};

Imf::Header exr_header(const ExrImage& image, const std::vector<Channel>& channels) {
    const PixelValues& v = image.values;
    Imf::Header header(v.width, v.height);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.lineOrder() = Imf::INCREASING_Y;
    for (const Channel& c : channels) {
        header.channels().insert(c.name, Imf::Channel(c.type));
    }
    // The limit fits an int: it is at most 2^31 - 1.
    header.insert("Iterations", Imf::IntAttribute(static_cast<int>(v.limit)));
    header.insert("IterationsBias", Imf::IntAttribute(static_cast<int>(kExrCountBias)));
    if (image.location) {
        header.insert("VortelleLocation", Imf::StringAttribute(*image.location));
    }
    return header;
}

std::vector<Channel> exr_channels(const ExrImage& image) {
    const PixelValues& v = image.values;
    std::vector<Channel> channels{{"N", Imf::UINT}};
    if (v.smooth != nullptr) {
        channels.push_back({"NF", Imf::FLOAT});
    }
    if (v.phase != nullptr) {
        channels.push_back({"T", Imf::FLOAT});
    }
    if (v.de_x != nullptr && v.de_y != nullptr) {
        channels.push_back({"DEX", Imf::FLOAT});
        channels.push_back({"DEY", Imf::FLOAT});
    }
    if (image.colours) {
        channels.push_back({"R", Imf::HALF});
        channels.push_back({"G", Imf::HALF});
        channels.push_back({"B", Imf::HALF});
    }
    return channels;
}

// Blocks of rows of every channel, filled from the render's arrays and written, `rows` at a time.
class BlockWriter {
  public:
    BlockWriter(const ExrImage& image, const std::vector<Channel>& channels, int rows)
        : image_(image), channels_(channels), rows_(rows) {
        const std::size_t n = static_cast<std::size_t>(image.values.width) * rows;
        words_.resize(channels.size() * n);
        halves_.resize(3 * n);
        row_.resize(static_cast<std::size_t>(image.values.width));
    }

    void write(Imf::OutputFile& file, int y0) {
        const PixelValues& v = image_.values;
        const int rows = std::min(rows_, v.height - y0);
        const auto width = static_cast<std::size_t>(v.width);
        const std::size_t n = width * static_cast<std::size_t>(rows);
        const std::size_t first = width * static_cast<std::size_t>(y0);
        const Imath::Box2i window({0, y0}, {v.width - 1, y0 + rows - 1});
        Imf::FrameBuffer frame;
        std::size_t word = 0;
        int colour = 0;
        for (const Channel& c : channels_) {
            if (c.type == Imf::HALF) {
                half* out = halves_.data() + static_cast<std::size_t>(colour) * n;
                fill_colour(out, colour, y0, rows);
                frame.insert(c.name, Imf::Slice::Make(Imf::HALF, out, window, sizeof(half),
                                                      sizeof(half) * width));
                ++colour;
                continue;
            }
            std::uint32_t* out = words_.data() + word * n;
            fill_word(out, c.name, first, n);
            frame.insert(c.name, Imf::Slice::Make(c.type, out, window, 4, 4 * width));
            ++word;
        }
        file.setFrameBuffer(frame);
        file.writePixels(rows);
    }

  private:
    void fill_word(std::uint32_t* out, const std::string& name, std::size_t first, std::size_t n) {
        const PixelValues& v = image_.values;
        const std::uint32_t* counts = v.counts + first;
        if (name == "N") {
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = exr_count(counts[i], v.limit);
            }
            return;
        }
        auto* f = reinterpret_cast<float*>(out);
        if (name == "NF") {
            for (std::size_t i = 0; i < n; ++i) {
                f[i] = exr_fraction(counts[i], v.smooth[first + i], v.limit);
            }
            return;
        }
        const float* from = name == "T" ? v.phase : name == "DEX" ? v.de_x : v.de_y;
        std::memcpy(f, from + first, n * sizeof(float));
    }

    void fill_colour(half* out, int colour, int y0, int rows) {
        const auto width = static_cast<std::size_t>(image_.values.width);
        // R, G, B in that order: TColor keeps red in the low byte.
        const int shift = 8 * colour;
        for (int r = 0; r < rows; ++r) {
            image_.colours(y0 + r, row_.data());
            half* line = out + width * static_cast<std::size_t>(r);
            for (std::size_t x = 0; x < width; ++x) {
                line[x] = half(exr_linear(static_cast<unsigned char>(row_[x] >> shift)));
            }
        }
    }

    const ExrImage& image_;
    const std::vector<Channel>& channels_;
    int rows_;
    std::vector<std::uint32_t> words_;
    std::vector<half> halves_;
    std::vector<TColor> row_;
};

}  // namespace

float exr_fraction(std::uint32_t count, float smooth, std::uint32_t limit) noexcept {
    if (count >= limit) {
        return 0.0f;
    }
    const double fraction = static_cast<double>(smooth) - static_cast<double>(count);
    // Not clamped: N + NF - bias must give the continuous count itself.
    return std::isfinite(fraction) ? static_cast<float>(fraction) : 0.0f;
}

float exr_linear(unsigned char srgb) noexcept {
    const double c = srgb / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

void write_exr(OutputFile& out, const ExrImage& image) {
    const PixelValues& v = image.values;
    if (v.counts == nullptr || v.width <= 0 || v.height <= 0) {
        throw std::invalid_argument("an EXR file needs the counts of a picture with a size");
    }
    const std::vector<Channel> channels = exr_channels(image);
    // Blocks side by side hold their rows here (at most 4 bytes a channel) and again in the
    // library, raw and packed: as many as fit kBlockBytes, so that a wide picture is not held
    // many blocks at once.
    const std::size_t block_bytes =
        static_cast<std::size_t>(v.width) * kBlockRows * 4 * channels.size();
    const int threads = static_cast<int>(
        std::clamp<std::size_t>(kBlockBytes / block_bytes, 1, std::max(1u, image.threads)));
    // The library's workers are one pool for the process: grown, never shrunk under another
    // file. On one thread, ZIP took longer than the whole render of a 2048 x 2048 picture
    // at 1e14 on 15 cores.
    if (threads > 1 && Imf::globalThreadCount() < threads) {
        Imf::setGlobalThreadCount(threads);
    }
    const int rows = std::min(kBlockRows * threads, v.height);
    FileStream stream(out);
    try {
        // The library writes to the stream in order, from this thread.
        Imf::OutputFile file(stream, exr_header(image, channels), threads > 1 ? threads : 0);
        BlockWriter blocks(image, channels, rows);
        for (int y0 = 0; y0 < v.height; y0 += rows) {
            blocks.write(file, y0);
        }
        // The offset table goes in as the file closes.
    } catch (const Iex::BaseExc&) {
        stream.raise_failure();  // the write's own failure rather than the library's words
        throw;
    }
    stream.finish();
}

namespace {

std::string type_name(Imf::PixelType type) {
    switch (type) {
        case Imf::UINT:
            return "uint";
        case Imf::HALF:
            return "half";
        case Imf::FLOAT:
            return "float";
        default:
            return "unknown";
    }
}

std::string compression_name(Imf::Compression c) {
    switch (c) {
        case Imf::NO_COMPRESSION:
            return "none";
        case Imf::ZIP_COMPRESSION:
            return "zip";
        case Imf::ZIPS_COMPRESSION:
            return "zips";
        default:
            return "other";
    }
}

}  // namespace

ExrContents read_exr(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str(), 1);
        const Imf::Header& header = file.header();
        const Imath::Box2i window = header.dataWindow();
        ExrContents c;
        c.width = window.max.x - window.min.x + 1;
        c.height = window.max.y - window.min.y + 1;
        c.compression = compression_name(header.compression());
        const auto pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
        Imf::FrameBuffer frame;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
            const std::string name = it.name();
            c.channel_types[name] = type_name(it.channel().type);
            // Read as uint or float whatever is stored: the library converts half to float.
            const bool word = it.channel().type == Imf::UINT;
            void* base =
                word ? static_cast<void*>(
                           (c.uint_channels[name] = std::vector<std::uint32_t>(pixels)).data())
                     : static_cast<void*>(
                           (c.float_channels[name] = std::vector<float>(pixels)).data());
            frame.insert(name, Imf::Slice::Make(word ? Imf::UINT : Imf::FLOAT, base, window, 4,
                                                4 * static_cast<std::size_t>(c.width)));
        }
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        for (auto it = header.begin(); it != header.end(); ++it) {
            if (const auto* i = dynamic_cast<const Imf::IntAttribute*>(&it.attribute())) {
                c.int_attributes[it.name()] = i->value();
            } else if (const auto* s = dynamic_cast<const Imf::StringAttribute*>(&it.attribute())) {
                c.string_attributes[it.name()] = s->value();
            }
        }
        return c;
    } catch (const std::exception& e) {
        throw VortelleError(path + ": " + e.what());
    }
}

}  // namespace vortelle

namespace vortelle {

PixelValues ExrValues::values() const {
    PixelValues v;
    v.width = width;
    v.height = width > 0 ? static_cast<int>(counts.size() / static_cast<std::size_t>(width)) : 0;
    v.limit = limit;
    v.counts = counts.data();
    v.smooth = smooth.empty() ? nullptr : smooth.data();
    v.de_x = de_x.empty() ? nullptr : de_x.data();
    v.de_y = de_y.empty() ? nullptr : de_y.data();
    return v;
}

namespace {

int int_attribute(const Imf::Header& header, const char* name, int otherwise) {
    const auto* a = header.findTypedAttribute<Imf::IntAttribute>(name);
    return a != nullptr ? a->value() : otherwise;
}

// N back to counts, and NF with them to continuous counts, in place.
void decode_counts(ExrValues& v, std::uint32_t bias) {
    for (std::size_t i = 0; i < v.counts.size(); ++i) {
        const std::uint32_t n = v.counts[i];
        const bool escaped = n != kExrNeverEscaped && n >= bias && n - bias < v.limit;
        v.counts[i] = escaped ? n - bias : v.limit;
        if (!v.smooth.empty()) {
            v.smooth[i] = escaped ? static_cast<float>(static_cast<double>(v.counts[i]) +
                                                       static_cast<double>(v.smooth[i]))
                                  : 0.0f;
        }
    }
}

}  // namespace

ExrValues read_exr_values(const std::string& path, unsigned threads, int row0, int row1) {
    try {
        if (threads > 1 && Imf::globalThreadCount() < static_cast<int>(threads)) {
            Imf::setGlobalThreadCount(static_cast<int>(threads));
        }
        Imf::InputFile file(path.c_str(), threads > 1 ? static_cast<int>(threads) : 0);
        const Imf::Header& header = file.header();
        const Imath::Box2i window = header.dataWindow();
        const Imf::ChannelList& channels = header.channels();
        if (channels.findChannel("N") == nullptr) {
            throw VortelleError(path + ": no N channel: not a file of escape counts");
        }
        const int limit = int_attribute(header, "Iterations", 0);
        if (limit <= 0) {
            throw VortelleError(path + ": no positive Iterations attribute");
        }
        ExrValues v;
        v.width = window.max.x - window.min.x + 1;
        v.height = window.max.y - window.min.y + 1;
        v.limit = static_cast<std::uint32_t>(limit);
        v.row0 = std::clamp(row0, 0, v.height);
        const int end = row1 < 0 ? v.height : std::clamp(row1, v.row0, v.height);
        const auto width = static_cast<std::size_t>(v.width);
        const std::size_t n = width * static_cast<std::size_t>(end - v.row0);
        if (const auto* s = header.findTypedAttribute<Imf::StringAttribute>("VortelleLocation")) {
            v.location = s->value();
        }
        v.counts.resize(n);
        // The rows held: the arrays start at the first of them.
        const Imath::Box2i held({window.min.x, window.min.y + v.row0},
                                {window.max.x, window.min.y + std::max(end, v.row0 + 1) - 1});
        Imf::FrameBuffer frame;
        const auto insert = [&](const char* name, Imf::PixelType type, void* data) {
            frame.insert(name, Imf::Slice::Make(type, data, held, 4, 4 * width));
        };
        insert("N", Imf::UINT, v.counts.data());
        if (channels.findChannel("NF") != nullptr) {
            v.smooth.resize(n);
            insert("NF", Imf::FLOAT, v.smooth.data());
        }
        if (channels.findChannel("DEX") != nullptr && channels.findChannel("DEY") != nullptr) {
            v.de_x.resize(n);
            v.de_y.resize(n);
            insert("DEX", Imf::FLOAT, v.de_x.data());
            insert("DEY", Imf::FLOAT, v.de_y.data());
        }
        file.setFrameBuffer(frame);
        if (end > v.row0) {
            file.readPixels(window.min.y + v.row0, window.min.y + end - 1);
        }
        decode_counts(
            v, static_cast<std::uint32_t>(int_attribute(header, "IterationsBias", kExrCountBias)));
        return v;
    } catch (const VortelleError&) {
        throw;
    } catch (const std::exception& e) {
        throw VortelleError(path + ": " + e.what());
    }
}

}  // namespace vortelle
