// vortelle-render --keyframes, run as a separate process: the keyframes of a location near zoom
// 1e6 halve the zoom from the location out to the whole set; each equals a plain --location run
// at its zoom; shares of the work together give the files of one run; a rerun keeps what is
// complete, and a run killed midway leaves complete keyframes only.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "core/files/location_file.h"
#include "exr_reader.h"
#include "test_support_qt.h"
#include "unprivileged.h"

namespace {

using Result = test_support::RunResult;
using Files = std::map<QString, QByteArray>;

constexpr const char* kRe = "-1.759817130804847813610825";
constexpr const char* kIm = "-0.0125933107997498653837";
constexpr double kZoom = 1e6;
constexpr int kW = 32, kH = 18;
constexpr std::uint32_t kLimit = 200;

QByteArray location_text(const QString& zoom) {
    return QStringLiteral("Re: %1\nIm: %2\nZoom: %3\nIterations: 1000\n")
        .arg(kRe, kIm, zoom)
        .toUtf8();
}

Result run(const QStringList& args, const QString& dir) {
    return test_support::run_in(test_support::render_program(), args, dir);
}

// The options of a sequence into `folder` of the test's folder, which holds the location l.txt.
QStringList keyframe_args(const QString& folder, int width = kW, int height = kH) {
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

void make_location(const QTemporaryDir& dir) {
    QVERIFY(test_support::write_file(dir.filePath("l.txt"), location_text("1e6")));
}

// Every entry of the folder, hidden ones included, with its bytes.
Files files_in(const QString& dir) {
    Files files;
    for (const QString& name : QDir(dir).entryList(
             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        files[name] = test_support::read_file(dir + "/" + name);
    }
    return files;
}

QString frame_name(int k) {
    return QStringLiteral("keyframe-%1.exr").arg(k, 5, 10, QChar('0'));
}

// The least k at which the view of kZoom / 2^k, about the location's centre, holds |c| <= 2.
int expected_last() {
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
Bounds frame_bounds(const test_exr::Image& image) {
    const vortelle::Location l =
        vortelle::parse_location(image.string_attributes.at("VortelleLocation"));
    if (!l.region) {
        return {0, 0, 0, 0};
    }
    const auto& b = l.region->bounds;
    return {std::stod(b[0]), std::stod(b[1]), std::stod(b[2]), std::stod(b[3])};
}

bool holds_whole_set(const Bounds& b) {
    return b.x_min <= -2 && b.x_max >= 2 && b.y_min <= -2 && b.y_max >= 2;
}

std::vector<std::uint32_t> npy_counts(const QByteArray& bytes) {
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

Stamp stamp_of(const QString& path) {
    struct stat st {};
    if (::stat(test_support::local_path(path).c_str(), &st) != 0) {
        return {};
    }
    return {st.st_ino, st.st_mtim};
}

bool same_stamp(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The options of keyframe_args() with the messages on stderr.
QStringList noisy_args(const QString& folder) {
    QStringList args = keyframe_args(folder);
    args.removeAll("--quiet");
    return args;
}

constexpr const char* kComputed = "orbit.vro: reference orbit computed";

// A process that holds the lock on the folder's orbit until it is killed: as a process that
// computes the orbit holds it. -1 when it could not be started.
pid_t hold_orbit_lock(const QString& lock_path) {
    const std::string path = test_support::local_path(lock_path);
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Between fork and exit: system calls only.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char ok = 'n';
    const bool locked = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    if (child > 0 && !locked) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Reads the process's stderr until it holds `text` or the time is up.
bool stderr_shows(QProcess& p, QByteArray& err, const QByteArray& text, int ms) {
    const auto deadline = test_support::deadline_in(ms);
    while (!err.contains(text) && test_support::ms_left(deadline) > 0) {
        p.waitForReadyRead(std::min(100, test_support::ms_left(deadline)));
        err += p.readAllStandardError();
    }
    return err.contains(text);
}

class KeyframesTest : public QObject {
    Q_OBJECT

  private slots:
    // One keyframe an octave, named in order, the last the first to hold the whole set.
    void sequence() {
        QTemporaryDir dir;
        make_location(dir);
        const Result r = run(keyframe_args("kf"), dir.path());
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.err, QByteArray());
        const int last = expected_last();
        QCOMPARE(last, 21);
        const Files files = files_in(dir.filePath("kf"));
        // The orbit all keyframes share, and the lock its computer holds.
        std::set<QString> expected{"manifest.txt", "orbit.vro", "orbit.vro.lock"};
        for (int k = 0; k <= last; ++k) {
            expected.insert(frame_name(k));
        }
        std::set<QString> got;
        for (const auto& [name, bytes] : files) {
            got.insert(name);
        }
        QCOMPARE(got, expected);

        for (int k = 0; k <= last; ++k) {
            const test_exr::Image image = test_exr::read(files.at(frame_name(k)).toStdString());
            QCOMPARE(image.width, kW);
            QCOMPARE(image.height, kH);
            QCOMPARE(image.int_attributes.at("Iterations"), static_cast<int>(kLimit));
            const vortelle::Location l =
                vortelle::parse_location(image.string_attributes.at("VortelleLocation"));
            const double zoom = kZoom / std::ldexp(1.0, k);
            QVERIFY2(std::fabs(std::stod(l.zoom) / zoom - 1) < 1e-9, qPrintable(frame_name(k)));
            QCOMPARE(holds_whole_set(frame_bounds(image)), k == last);
        }

        const QByteArray manifest = files.at("manifest.txt");
        QVERIFY(manifest.contains("\nSize: 32x18\n"));
        QVERIFY(manifest.contains("\nKeyframes: 22\n"));
        QVERIFY(manifest.contains("\nIterations: 200 for every keyframe\n"));
        const Result location = run(QStringList{"--location", "l.txt", "--size", "32x18",
                                                "--iterations", "200", "--print-location"},
                                    dir.path());
        QCOMPARE(location.exit_code, 0);
        QVERIFY(manifest.contains("\nLocation:\n" + location.out + "Frames:\n"));
        QVERIFY(manifest.contains("\n" + frame_name(last).toUtf8() +
                                  " Zoom 4.76837158203125e-01 Iterations 200\n"));
    }

    // Without --iterations: the location's own limit for keyframe 0, Automatic's for the depth
    // of the others (the default scheme's 271 at the least).
    void automaticLimits() {
        QTemporaryDir dir;
        make_location(dir);
        QStringList args = keyframe_args("kf");
        args.removeAt(args.indexOf("--iterations") + 1);
        args.removeAll("--iterations");
        QCOMPARE(run(args, dir.path()).exit_code, 0);
        const QByteArray manifest = test_support::read_file(dir.filePath("kf/manifest.txt"));
        QVERIFY(
            manifest.contains("\nIterations: the location's 1000 for keyframe 0; max(271, "
                              "250 x log10(Zoom)) for the others"));
        for (int k = 0; k <= expected_last(); ++k) {
            const double automatic = std::max(271.0, 250 * std::log10(kZoom / std::ldexp(1.0, k)));
            const int expected = k == 0 ? 1000 : static_cast<int>(automatic);
            const test_exr::Image image = test_exr::read(
                test_support::read_file(dir.filePath("kf/" + frame_name(k))).toStdString());
            // Within one: the program takes the logarithm its own way.
            QVERIFY2(std::abs(image.int_attributes.at("Iterations") - expected) <= 1,
                     qPrintable(frame_name(k)));
        }
    }

    // Keyframe k is the picture of the location at zoom / 2^k: its counts, and for the first and
    // the last its every byte.
    void sameAsOneView_data() {
        QTest::addColumn<int>("k");
        for (const int k : {0, 1, 10, expected_last()}) {
            QTest::newRow(qPrintable(frame_name(k))) << k;
        }
    }

    void sameAsOneView() {
        QFETCH(int, k);
        QTemporaryDir dir;
        make_location(dir);
        QCOMPARE(run(keyframe_args("kf"), dir.path()).exit_code, 0);
        const QString zoom = QString::number(kZoom / std::ldexp(1.0, k), 'g', 17);
        QVERIFY(test_support::write_file(dir.filePath("k.txt"), location_text(zoom)));
        const Result one =
            run(QStringList{"--quiet", "--location", k == 0 ? "l.txt" : "k.txt", "--size", "32x18",
                            "--iterations", "200", "--threads", "2", "--engine", "deep", "--counts",
                            "c.npy", "--exr", "r.exr"},
                dir.path());
        QCOMPARE(one.exit_code, 0);
        const QByteArray frame = test_support::read_file(dir.filePath("kf/" + frame_name(k)));
        const test_exr::Image image = test_exr::read(frame.toStdString());
        const std::vector<std::uint32_t>& n = image.uint_channels.at("N");
        const std::vector<std::uint32_t> counts =
            npy_counts(test_support::read_file(dir.filePath("c.npy")));
        QCOMPARE(counts.size(), n.size());
        int escaped = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            QCOMPARE(n[i], counts[i] < kLimit ? counts[i] + 1024 : 0xFFFFFFFFu);
            escaped += counts[i] < kLimit ? 1 : 0;
        }
        QVERIFY(escaped > 0);
        if (k == 0 || k == expected_last()) {
            QVERIFY(frame == test_support::read_file(dir.filePath("r.exr")));
        }
    }

    // Three shares draw each keyframe once between them: each its own keyframes, byte for byte
    // those of one run, and run at once into one folder, the files of one run.
    void shares() {
        QTemporaryDir dir;
        make_location(dir);
        QCOMPARE(run(keyframe_args("one"), dir.path()).exit_code, 0);
        const Files one = files_in(dir.filePath("one"));
        QCOMPARE(static_cast<int>(one.size()), expected_last() + 4);
        std::set<QString> drawn;
        for (int i = 0; i < 3; ++i) {
            const QString folder = QStringLiteral("share%1").arg(i);
            const Result r =
                run(keyframe_args(folder) + QStringList{"--task", QStringLiteral("%1/3").arg(i)},
                    dir.path());
            QCOMPARE(r.exit_code, 0);
            for (const auto& [name, bytes] : files_in(dir.filePath(folder))) {
                QVERIFY2(one.count(name) == 1 && one.at(name) == bytes, qPrintable(name));
                if (!name.startsWith("keyframe-")) {
                    continue;  // the manifest and the shared orbit, the same in every share
                }
                QCOMPARE(name.mid(9, 5).toInt() % 3, i);
                QVERIFY2(drawn.insert(name).second, qPrintable(name));
            }
        }
        QCOMPARE(static_cast<int>(drawn.size()), expected_last() + 1);

        std::vector<pid_t> tasks;
        for (int i = 0; i < 3; ++i) {
            tasks.push_back(test_support::start_in(
                test_support::render_program(),
                keyframe_args("together") + QStringList{"--task", QStringLiteral("%1/3").arg(i)},
                dir.path()));
        }
        for (const pid_t pid : tasks) {
            int status = 0;
            QVERIFY(test_support::wait_child(pid, &status, 120000));
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        QVERIFY(files_in(dir.filePath("together")) == one);
    }

    // A rerun leaves complete keyframes untouched; a folder of another sequence is refused.
    void rerun() {
        QTemporaryDir dir;
        make_location(dir);
        QCOMPARE(run(keyframe_args("kf"), dir.path()).exit_code, 0);
        const Files before = files_in(dir.filePath("kf"));
        std::map<QString, Stamp> stamps;
        for (const auto& [name, bytes] : before) {
            stamps[name] = stamp_of(dir.filePath("kf/" + name));
        }
        // Apart in time, so that a file written again would show another mtime.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QStringList noisy = keyframe_args("kf");
        noisy.removeAll("--quiet");
        const Result again = run(noisy, dir.path());
        QCOMPARE(again.exit_code, 0);
        QCOMPARE(static_cast<int>(again.err.count("already complete")), expected_last() + 1);
        QVERIFY(files_in(dir.filePath("kf")) == before);
        for (const auto& [name, stamp] : stamps) {
            QVERIFY2(same_stamp(stamp_of(dir.filePath("kf/" + name)), stamp), qPrintable(name));
        }

        QStringList other = keyframe_args("kf");
        other[other.indexOf("200")] = "300";
        const Result refused = run(other, dir.path());
        QCOMPARE(refused.exit_code, 1);
        QVERIFY(refused.err.contains("manifest.txt differs"));
        QVERIFY(files_in(dir.filePath("kf")) == before);
    }

    // A run stopped midway, by Ctrl+C or by SIGKILL, leaves complete keyframes only, and a rerun
    // gives the files of a run never stopped. Larger pictures on one thread, so that the stop
    // falls within the sequence.
    void stoppedRun_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGKILL") << SIGKILL;
    }

    void stoppedRun() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        make_location(dir);
        QStringList args = keyframe_args("one", 10 * kW, 10 * kH);
        args[args.indexOf("--threads") + 1] = "1";
        QCOMPARE(run(args, dir.path()).exit_code, 0);
        const Files one = files_in(dir.filePath("one"));

        args.last() = "stopped";
        const pid_t pid = test_support::start_in(test_support::render_program(), args, dir.path());
        QVERIFY(pid > 0);
        const QString third = dir.filePath("stopped/" + frame_name(2));
        const auto deadline = test_support::deadline_in(60000);
        while (!QFile::exists(third) && test_support::ms_left(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, signal);
        int status = 0;
        QVERIFY(test_support::wait_child(pid, &status, 10000));
        if (signal == SIGKILL) {
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else {
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 130);
        }
        const Files left = files_in(dir.filePath("stopped"));
        QVERIFY(left.count(frame_name(2)) == 1);
        QVERIFY2(left.size() < one.size(), "the run ended before it was stopped");
        for (const auto& [name, bytes] : left) {
            QVERIFY2(!name.startsWith('.'), qPrintable(name));
            QVERIFY2(one.count(name) == 1 && one.at(name) == bytes, qPrintable(name));
        }

        QCOMPARE(run(args, dir.path()).exit_code, 0);
        QVERIFY(files_in(dir.filePath("stopped")) == one);
    }

    // The orbit is computed once for the whole sequence, into the folder, and a rerun that
    // draws a missing keyframe maps it rather than computing it again.
    void orbitComputedOnce() {
        QTemporaryDir dir;
        make_location(dir);
        const Result first = run(noisy_args("kf"), dir.path());
        QCOMPARE(first.exit_code, 0);
        QCOMPARE(static_cast<int>(first.err.count(kComputed)), 1);
        // Every keyframe drew from it: none iterated an orbit of its own.
        QCOMPARE(static_cast<int>(first.err.count(": drawn in ")), expected_last() + 1);
        QVERIFY2(!first.err.contains("its own reference orbit"), first.err.constData());
        const Files before = files_in(dir.filePath("kf"));
        const Stamp orbit = stamp_of(dir.filePath("kf/orbit.vro"));
        QVERIFY(QFile::remove(dir.filePath("kf/" + frame_name(3))));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Result again = run(noisy_args("kf"), dir.path());
        QCOMPARE(again.exit_code, 0);
        QCOMPARE(static_cast<int>(again.err.count(kComputed)), 0);
        QVERIFY(same_stamp(stamp_of(dir.filePath("kf/orbit.vro")), orbit));
        QVERIFY(files_in(dir.filePath("kf")) == before);
    }

    // --orbit-only writes the manifest and the orbit and draws nothing; the sequence then
    // draws from that orbit, the files of a run without it.
    void orbitOnly() {
        QTemporaryDir dir;
        make_location(dir);
        QCOMPARE(run(keyframe_args("one"), dir.path()).exit_code, 0);
        const Files one = files_in(dir.filePath("one"));
        const Result orbit = run(noisy_args("kf") + QStringList{"--orbit-only"}, dir.path());
        QCOMPARE(orbit.exit_code, 0);
        QCOMPARE(static_cast<int>(orbit.err.count(kComputed)), 1);
        std::set<QString> names;
        for (const auto& [name, bytes] : files_in(dir.filePath("kf"))) {
            names.insert(name);
            QVERIFY2(one.at(name) == bytes, qPrintable(name));
        }
        QCOMPARE(names, (std::set<QString>{"manifest.txt", "orbit.vro", "orbit.vro.lock"}));
        const Result check = run(noisy_args("kf") + QStringList{"--orbit-only"}, dir.path());
        QCOMPARE(check.exit_code, 0);
        QCOMPARE(check.err, QByteArray());
        const Result drawn = run(noisy_args("kf"), dir.path());
        QCOMPARE(drawn.exit_code, 0);
        QCOMPARE(static_cast<int>(drawn.err.count(kComputed)), 0);
        QVERIFY(files_in(dir.filePath("kf")) == one);
    }

    // A damaged or foreign orbit file is named with its fault and computed again; the
    // keyframes are those of a sequence that never had it.
    void badOrbitFile_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("payload byte") << "flip" << QByteArray("kf/orbit.vro: bad checksum");
        QTest::newRow("truncated") << "cut" << QByteArray("kf/orbit.vro: short: ");
        QTest::newRow("another centre")
            << "foreign" << QByteArray("kf/orbit.vro: the orbit of another centre");
        QTest::newRow("not an orbit") << "text" << QByteArray("kf/orbit.vro: short");
    }

    void badOrbitFile() {
        QFETCH(QString, damage);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        make_location(dir);
        QCOMPARE(run(keyframe_args("one"), dir.path()).exit_code, 0);
        const Files one = files_in(dir.filePath("one"));
        QVERIFY(QDir(dir.path()).mkdir("kf"));
        QByteArray bad = one.at("orbit.vro");
        if (damage == "flip") {
            bad[bad.size() - 100] = static_cast<char>(bad[bad.size() - 100] ^ 0x04);
        } else if (damage == "cut") {
            bad.chop(1);
        } else if (damage == "text") {
            bad = "not an orbit\n";
        } else {
            QVERIFY(test_support::write_file(
                dir.filePath("l2.txt"),
                QByteArray(location_text("1e6"))
                    .replace("-1.759817130804847813610825", "-1.759817130904847813610825")));
            QStringList other = keyframe_args("other") + QStringList{"--orbit-only"};
            other[other.indexOf("l.txt")] = "l2.txt";
            QCOMPARE(run(other, dir.path()).exit_code, 0);
            bad = test_support::read_file(dir.filePath("other/orbit.vro"));
        }
        QVERIFY(test_support::write_file(dir.filePath("kf/orbit.vro"), bad));
        const Result r = run(noisy_args("kf"), dir.path());
        QCOMPARE(r.exit_code, 0);
        // One line names the file, its fault, and what is done about it.
        const QList<QByteArray> lines = r.err.split('\n');
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&message](const QByteArray& line) {
                                 return line.startsWith("vortelle-render: " + message) &&
                                        line.endsWith("; computing it again");
                             }),
                 r.err.constData());
        QCOMPARE(static_cast<int>(r.err.count(kComputed)), 1);
        QVERIFY(files_in(dir.filePath("kf")) == one);
    }

    // Two runs started together compute the orbit once between them; both end with it.
    void twoRunsComputeItOnce() {
        QTemporaryDir dir;
        // A centre that never escapes, and a limit that makes its orbit take a while.
        QVERIFY(test_support::write_file(dir.filePath("l.txt"),
                                         "Re: -1\nIm: 0\nZoom: 1e6\nIterations: 1000\n"));
        QStringList args = noisy_args("kf") + QStringList{"--orbit-only"};
        args[args.indexOf("200")] = "1500000";
        QProcess a, b;
        for (QProcess* p : {&a, &b}) {
            p->setWorkingDirectory(dir.path());
            p->start(QString::fromStdString(test_support::render_program()), args);
        }
        QByteArray errors;
        for (QProcess* p : {&a, &b}) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            errors += p->readAllStandardError();
        }
        QCOMPARE(static_cast<int>(errors.count(kComputed)), 1);
        const Result check = run(args, dir.path());
        QCOMPARE(check.exit_code, 0);
        QCOMPARE(check.err, QByteArray());
    }

    // A run that finds another computing the orbit waits for its lock: it goes on when that
    // process dies (the kernel drops its lock), and a Ctrl+C ends the wait at once.
    void waitsForTheLock_data() {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("holder killed") << false;
        QTest::newRow("Ctrl+C while waiting") << true;
    }

    void waitsForTheLock() {
        QFETCH(bool, interrupt);
        QTemporaryDir dir;
        make_location(dir);
        QVERIFY(QDir(dir.path()).mkdir("kf"));
        const pid_t holder = hold_orbit_lock(dir.filePath("kf/orbit.vro.lock"));
        QVERIFY(holder > 0);
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QString::fromStdString(test_support::render_program()),
                noisy_args("kf") + QStringList{"--orbit-only"});
        QByteArray err;
        const bool waiting =
            stderr_shows(p, err, "another process is computing it; waiting", 60000);
        // A Ctrl+C ends the run while the lock is still held; else the holder dies.
        if (interrupt) {
            ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        } else {
            ::kill(holder, SIGKILL);
        }
        const bool ended = p.waitForFinished(interrupt ? 5000 : 60000);
        if (interrupt) {
            ::kill(holder, SIGKILL);
        }
        int status = 0;
        QVERIFY(test_support::wait_child(holder, &status, 10000));
        QVERIFY2(waiting, err.constData());
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        QVERIFY(ended);
        err += p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), interrupt ? 130 : 0);
        QCOMPARE(QFile::exists(dir.filePath("kf/orbit.vro")), !interrupt);
        QCOMPARE(static_cast<int>(err.count(kComputed)), interrupt ? 0 : 1);
    }

    // What --keyframes and --task need and exclude.
    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("task without keyframes")
            << QStringList{"--location", "l.txt", "--task", "0/2", "p.png"}
            << QByteArray("--task needs --keyframes DIR");
        QTest::newRow("no location")
            << QStringList{"--keyframes", "kf"} << QByteArray("--keyframes needs --location FILE");
        QTest::newRow("with a picture")
            << QStringList{"--location", "l.txt", "--keyframes", "kf", "p.png"}
            << QByteArray("unexpected operand 'p.png'");
        QTest::newRow("with --exr")
            << QStringList{"--location", "l.txt", "--keyframes", "kf", "--exr", "r.exr"}
            << QByteArray("it excludes --exr");
        QTest::newRow("classic engine")
            << QStringList{"--location", "l.txt", "--keyframes", "kf", "--engine", "classic"}
            << QByteArray("it excludes --engine classic");
        QTest::newRow("orbit without keyframes")
            << QStringList{"--location", "l.txt", "--orbit-only", "p.png"}
            << QByteArray("--orbit-only needs --keyframes DIR");
        QTest::newRow("orbit of a share")
            << QStringList{"--location",   "l.txt",  "--keyframes", "kf",
                           "--orbit-only", "--task", "0/2"}
            << QByteArray("--orbit-only draws no keyframe; it excludes --task");
        for (const char* task : {"3/3", "1", "-1/3", "1/0", "a/b", "1/3x"}) {
            QTest::newRow(task) << QStringList{"--location", "l.txt",  "--keyframes",
                                               "kf",         "--task", task}
                                << QByteArray("invalid task");
        }
    }

    void usage() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        make_location(dir);
        const Result r = run(args, dir.path());
        QCOMPARE(r.exit_code, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY(!QFile::exists(dir.filePath("kf")));
    }
};

}  // namespace

QTEST_GUILESS_MAIN(KeyframesTest)
#include "keyframes_test.moc"
