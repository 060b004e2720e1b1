#pragma once
// What the tests of vortelle-render --keyframes share: a location near zoom 1e6, the options of
// a small sequence, and the files of a folder.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/files/location_file.h"
#include "exr_reader.h"
#include "test_support_qt.h"
#include "unprivileged.h"

namespace keyframes_support {

using Result = test_support::RunResult;
using Files = std::map<QString, QByteArray>;

constexpr const char* kRe = "-1.759817130804847813610825";
constexpr const char* kIm = "-0.0125933107997498653837";
constexpr double kZoom = 1e6;
constexpr int kW = 32, kH = 18;
constexpr std::uint32_t kLimit = 200;

inline QByteArray location_text(const QString& zoom) {
    return QStringLiteral("Re: %1\nIm: %2\nZoom: %3\nIterations: 1000\n")
        .arg(kRe, kIm, zoom)
        .toUtf8();
}

inline Result run(const QStringList& args, const QString& dir) {
    return test_support::run_in(test_support::render_program(), args, dir);
}

// The options of a sequence into `folder` of the test's folder, which holds the location l.txt.
inline QStringList keyframe_args(const QString& folder, int width = kW, int height = kH) {
    return {"--quiet",
            "--location",
            "l.txt",
            "--size",
            QStringLiteral("%1x%2").arg(width).arg(height),
            "--iterations",
            "200",
            "--threads",
            "2",
            "--keyframes",
            folder};
}

inline void make_location(const QTemporaryDir& dir) {
    QVERIFY(test_support::write_file(dir.filePath("l.txt"), location_text("1e6")));
}

// Every entry of the folder, hidden ones included, with its bytes.
inline Files files_in(const QString& dir) {
    Files files;
    for (const QString& name : QDir(dir).entryList(
             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        files[name] = test_support::read_file(dir + "/" + name);
    }
    return files;
}

inline QString frame_name(int k) {
    return QStringLiteral("keyframe-%1.exr").arg(k, 5, 10, QChar('0'));
}

// The least k at which the view of kZoom / 2^k, about the location's centre, holds |c| <= 2.
inline int expected_last() {
    const double aspect = static_cast<double>(kW) / kH;
    const double whole =
        std::min(2 / (2 + std::fabs(std::stod(kIm))), 2 * aspect / (2 + std::fabs(std::stod(kRe))));
    int k = 0;
    while (kZoom / std::ldexp(1.0, k) > whole) {
        ++k;
    }
    return k;
}

struct Bounds {
    double x_min, y_min, x_max, y_max;
};

// The region of the view a keyframe holds, from the location its header carries.
inline Bounds frame_bounds(const test_exr::Image& image) {
    const vortelle::Location l =
        vortelle::parse_location(image.string_attributes.at("VortelleLocation"));
    if (!l.region) {
        return {0, 0, 0, 0};
    }
    const auto& b = l.region->bounds;
    return {std::stod(b[0]), std::stod(b[1]), std::stod(b[2]), std::stod(b[3])};
}

inline bool holds_whole_set(const Bounds& b) {
    return b.x_min <= -2 && b.x_max >= 2 && b.y_min <= -2 && b.y_max >= 2;
}

inline std::vector<std::uint32_t> npy_counts(const QByteArray& bytes) {
    constexpr int kPixels = kW * kH;
    if (bytes.size() != 128 + 4 * kPixels || !bytes.startsWith("\x93NUMPY")) {
        return {};
    }
    std::vector<std::uint32_t> out(kPixels);
    std::memcpy(out.data(), bytes.constData() + 128, 4 * out.size());  // little-endian host
    return out;
}

struct Stamp {
    ino_t inode = 0;
    timespec mtime{};
};

inline Stamp stamp_of(const QString& path) {
    struct stat st {};
    if (::stat(test_support::local_path(path).c_str(), &st) != 0) {
        return {};
    }
    return {st.st_ino, st.st_mtim};
}

inline bool same_stamp(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

}  // namespace keyframes_support
