/*
 * Turns a keyframe folder's manifest.txt into a KeyframeFolder, or raises FolderError with the
 * reason. The manifest is read whole and its first line checked; the size, scheme, colouring and
 * frame names are then each searched for in that text. The names become paths, in the order
 * listed, and each must be a regular file before the folder is returned.
 */
#include "movie/keyframe_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "core/files/colouring_keys.h"

namespace vortelle::movie {

namespace {

constexpr const char* kFirstLine = "Vortelle keyframes";

std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value of the first "Key: value" line, searched from the start.
std::optional<std::string> value_of(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    // The prefix must start the line, so a key that is only the tail of a longer one does not
    // match.
    const std::string prefix = key + ": ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::string read_manifest(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        throw FolderError(dir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw FolderError(dir + ": not a folder");
    }
    const std::string path = join(dir, "manifest.txt");
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that did not open leaves the stream failed. The empty text then fails the first-line
    // test below, so an absent manifest and a foreign one give the same message.
    if (!in.good() && !in.eof()) {
        text.clear();
    }
    if (text.rfind(std::string(kFirstLine) + "\n", 0) != 0) {
        throw FolderError(dir +
                          ": not a folder of keyframes (no manifest.txt of "
                          "vortelle-render --keyframes in it)");
    }
    return text;
}

void read_size(const std::string& text, KeyframeFolder& f) {
    const std::string size = value_of(text, "Size").value_or("");
    char x = 0;
    std::istringstream in(size);
    // "1920x1080" is read as 1920, 'x' and 1080. An absent Size line gives an empty string, which
    // fails at the first number.
    if (!(in >> f.width >> x >> f.height) || x != 'x' || f.width <= 0 || f.height <= 0) {
        throw FolderError(f.dir + "/manifest.txt: no valid Size line");
    }
}

// The names listed after "Frames:", one a line, each the first word of its line.
std::vector<std::string> frame_names(const std::string& text) {
    // The newline in front keeps the match at the start of a line; 9 is the length of the whole
    // mark, both newlines included.
    const std::size_t at = text.find("\nFrames:\n");
    std::vector<std::string> names;
    if (at == std::string::npos) {
        return names;
    }
    std::istringstream in(text.substr(at + 9));
    std::string line;
    // The list ends at the first empty line or at the end of the text.
    while (std::getline(in, line) && !line.empty()) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

}  // namespace

KeyframeFolder read_keyframe_folder(const std::string& dir) {
    KeyframeFolder f;
    f.dir = dir;
    const std::string text = read_manifest(dir);
    read_size(text, f);
    const std::string scheme = value_of(text, "Scheme").value_or("");
    const std::optional<ColorScheme> named = scheme_of_name(scheme);
    if (!named) {
        throw FolderError(dir + "/manifest.txt: unknown scheme '" + scheme + "'");
    }
    f.scheme = *named;
    try {
        // The location's own keys follow "Location:"; the run's colouring comes before.
        f.colouring =
            read_colouring_keys(text.substr(0, text.find("\nLocation:\n"))).value_or(Colouring{});
    } catch (const VortelleError& e) {
        throw FolderError(dir + "/manifest.txt: " + e.what());
    }
    const std::vector<std::string> names = frame_names(text);
    const std::string count = value_of(text, "Keyframes").value_or("");
    // Compared as text, so an absent line or "07" for 7 files is refused. A list cut short is
    // caught here.
    if (names.empty() || count != std::to_string(names.size())) {
        throw FolderError(dir + "/manifest.txt: its Keyframes line does not match its Frames list");
    }
    std::string missing;
    int missing_count = 0;
    for (const std::string& name : names) {
        // Names are joined to the folder as they stand, so one with a slash could lead elsewhere.
        if (name.find('/') != std::string::npos) {
            throw FolderError(dir + "/manifest.txt: names a file outside the folder: " + name);
        }
        f.files.push_back(join(dir, name));
        if (!regular_file(f.files.back())) {
            // Every missing file is counted but only the first five are named: with 7 gone the
            // message says 7, lists 5 and adds " ...".
            missing += (missing_count++ < 5 ? " " + name : "");
        }
    }
    if (missing_count > 0) {
        throw FolderError(dir + ": " + std::to_string(missing_count) + " of " +
                          std::to_string(names.size()) + " keyframes are missing:" + missing +
                          (missing_count > 5 ? " ..." : "") +
                          " (run vortelle-render --keyframes again to draw them)");
    }
    return f;
}

}  // namespace vortelle::movie
