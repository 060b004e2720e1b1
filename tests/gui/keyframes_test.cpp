// vortelle-render --keyframes, run as a separate process: the keyframes of a location near zoom
// 1e6 halve the zoom from the location out to the whole set; each equals a plain --location run
// at its zoom; shares of the work together give the files of one run; a rerun keeps what is
// complete, and a run killed midway leaves complete keyframes only.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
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
#include <utility>
#include <vector>

#include "bounded_wait.h"
#include "core/files/location_file.h"
#include "exr_reader.h"
#include "keyframes_support.h"
#include "test_support_qt.h"
#include "unprivileged.h"

namespace {

using namespace keyframes_support;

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
    // of the others (the default scheme's 271 at the least), raised four times at a time up to
    // keyframe 0's where it leaves pixels unresolved.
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
                              "250 x log10(Zoom)) for the others, raised x4"));
        for (int k = 0; k <= expected_last(); ++k) {
            const double automatic = std::max(271.0, 250 * std::log10(kZoom / std::ldexp(1.0, k)));
            const test_exr::Image image = test_exr::read(
                test_support::read_file(dir.filePath("kf/" + frame_name(k))).toStdString());
            const int limit = image.int_attributes.at("Iterations");
            if (k == 0) {
                QCOMPARE(limit, 1000);
                continue;
            }
            // Within one: the program takes the logarithm its own way.
            bool found = false;
            for (double start = automatic; start <= 4 * 1000; start *= 4) {
                found =
                    found || std::abs(limit - std::min(start, std::max(automatic, 1000.0))) <= 1;
            }
            QVERIFY2(found, qPrintable(frame_name(k) + " at " + QString::number(limit)));
        }
    }

    // On the way out from 1e50 Automatic's 250 x log10(Zoom) leaves whole keyframes with nothing
    // escaped (keyframe 80, at 8e25: 6,479 iterations); raised while unresolved, as in the
    // window, it opens them.
    void raisedWhereNothingEscapes() {
        QTemporaryDir dir;
        QVERIFY(test_support::write_file(
            dir.filePath("l.txt"),
            "Re: "
            "-0.04947002906310409375169222672735363011874571248822487931810494023264219477268690"
            "34279915499747594190000000000000000000\n"
            "Im: "
            "-0.67478757584467536401139205313059765633477070682240348069799979479099419834548451"
            "11514208499540310299999999999999999880\n"
            "Zoom: 1.00e050\nIterations: 263010\n"));
        const QStringList args{"--quiet", "--location",  "l.txt", "--size",
                               "32x18",   "--threads",   "2",     "--task",
                               "80/168",  "--keyframes", "kf"};
        QCOMPARE(run(args, dir.path()).exit_code, 0);
        const test_exr::Image image = test_exr::read(
            test_support::read_file(dir.filePath("kf/keyframe-00080.exr")).toStdString());
        const std::vector<std::uint32_t>& n = image.uint_channels.at("N");
        const auto escaped =
            std::count_if(n.begin(), n.end(), [](std::uint32_t v) { return v != 0xFFFFFFFFu; });
        QVERIFY2(image.int_attributes.at("Iterations") > 6479,
                 qPrintable(QString::number(image.int_attributes.at("Iterations"))));
        QVERIFY2(escaped >= static_cast<long>(n.size()) * 995 / 1000,
                 qPrintable(QString::number(escaped)));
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

        // Another limit, or exact counts where the folder holds the default's.
        QStringList other_limit = keyframe_args("kf");
        other_limit[other_limit.indexOf("200")] = "300";
        const std::pair<const char*, QStringList> others[] = {
            {"another limit", other_limit},
            {"--exact", keyframe_args("kf") + QStringList{"--exact"}},
        };
        for (const auto& [name, args] : others) {
            const Result refused = run(args, dir.path());
            QVERIFY2(refused.exit_code == 1, name);
            QVERIFY2(refused.err.contains("manifest.txt differs"), name);
            QVERIFY2(files_in(dir.filePath("kf")) == before, name);
        }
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
