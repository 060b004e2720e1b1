#include "batch/render_output.h"

#include <QIODevice>
#include <QImageWriter>
#include <cstring>
#include <exception>

#include "core/errors.h"
#include "core/output_file.h"

namespace vortelle::batch {

namespace {

std::string escape(std::string_view bytes, bool backslash) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == '\\' && backslash) {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    return out;
}

// The image writers write through a QIODevice; this one hands their bytes to the output file in
// large pieces, keeping the first failure for the caller.
class OutputDevice : public QIODevice {
  public:
    explicit OutputDevice(OutputFile& file) : file_(file) { open(QIODevice::WriteOnly); }

    // Writes what is held back; false after a failure, which error() then holds.
    bool flush_held() {
        if (error_) {
            return false;
        }
        try {
            file_.write(held_.data(), held_.size());
            held_.clear();
            return true;
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }

    std::exception_ptr error() const { return error_; }

  protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 size) override {
        constexpr std::size_t kPiece = 1 << 16;
        held_.append(data, static_cast<std::size_t>(size));
        if (held_.size() >= kPiece && !flush_held()) {
            return -1;
        }
        return size;
    }

  private:
    OutputFile& file_;
    std::string held_;
    std::exception_ptr error_;
};

std::string reason(int err) {
    return err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string();
}

bool ends_with_png(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext == ".png";
}

void write_or_raise(const QImage& image, const std::string& path) {
    OutputFile file = OutputFile::open(path);
    OutputDevice device(file);
    QImageWriter writer(&device, ends_with_png(path) ? "png" : "bmp");
    // RGB32 without alpha: the BMP writer stores it as 24 bits a pixel.
    const bool written = writer.write(image);
    if (!device.flush_held()) {
        std::rethrow_exception(device.error());
    }
    if (!written) {
        throw OutputError(OutputError::Kind::WriteFailed, path, 0);
    }
    file.commit();
}

}  // namespace

void write_picture(const QImage& image, const std::string& path) {
    try {
        write_or_raise(image, path);
    } catch (const OutputError& e) {
        const std::string name = shown_path(path);
        if (e.kind() == OutputError::Kind::WriteFailed) {
            throw VortelleError(name + ": Stream write error" + reason(e.error_number()));
        }
        // ENXIO says nothing more than "no reader".
        const int err = e.kind() == OutputError::Kind::NoReader ? 0 : e.error_number();
        throw VortelleError(OutputError::message(e.kind(), name, e.reason()) + reason(err));
    }
}

std::string listing_line(std::string_view name) {
    return escape(name, true);
}

std::string shown_path(std::string_view path) {
    return path.empty() ? std::string("''") : escape(path, false);
}

}  // namespace vortelle::batch
