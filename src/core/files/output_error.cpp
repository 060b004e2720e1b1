// OutputError and the wording of its messages.

#include "core/files/output_file.h"

#include <cstring>
#include <utility>

#include "core/files/output_file_parts.h"

namespace vortelle {

namespace output_detail {

[[noreturn]] void cannot_create(const std::string& path, int err, const std::string& reason) {
    throw OutputError(OutputError::Kind::CannotCreate, path, err, reason);
}

[[noreturn]] void write_failed(const std::string& path, int err) {
    throw OutputError(OutputError::Kind::WriteFailed, path, err);
}

[[noreturn]] void changed_while_opened(const std::string& path) {
    cannot_create(path, 0, "it changed while it was being opened");
}

std::string printable(const std::string& name) {
    return printable_name(name);
}

std::string shown_folder(const std::string& folder) {
    if (folder.front() != '/') {
        const std::string here = current_folder();
        if (!here.empty()) {
            return printable(folder == "." ? here : here + "/" + folder);
        }
    }
    return printable(folder);
}

}  // namespace output_detail

std::string OutputError::message(Kind kind, const std::string& path, const std::string& reason) {
    switch (kind) {
        case Kind::CannotCreate:
            return "Cannot create file " + path + (reason.empty() ? "" : ": " + reason);
        case Kind::NoReader:
            return "Cannot write to " + path + ": it is a named pipe that no program reads";
        case Kind::WriteFailed:
            break;
    }
    return path + ": Stream write error";
}

namespace {

// The system's word for err in parentheses; ENXIO from a pipe says nothing more than "no
// reader".
std::string full_message(OutputError::Kind kind, const std::string& path, int err,
                         const std::string& reason) {
    std::string text = OutputError::message(kind, output_detail::printable(path), reason);
    if (err != 0 && kind != OutputError::Kind::NoReader) {
        text += std::string(" (") + std::strerror(err) + ")";
    }
    return text;
}

}  // namespace

OutputError::OutputError(Kind kind, std::string path, int err, const std::string& reason)
    : VortelleError(full_message(kind, path, err, reason)),
      kind_(kind),
      path_(std::move(path)),
      errno_(err),
      reason_(reason) {}

std::string printable_name(std::string_view bytes, bool escape_backslash) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == '\\' && escape_backslash) {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace vortelle
