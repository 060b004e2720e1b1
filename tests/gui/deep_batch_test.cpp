// vortelle-render beyond the classic engine, run as a separate process: the deep options, location
// files, raw counts, the sample check and an interrupted render.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "batch/deep_render.h"
#include "bounded_wait.h"
#include "test_support_qt.h"
#include "unprivileged.h"

namespace {

using Result = test_support::RunResult;

Result run(const QStringList& args, const QString& dir) {
    return test_support::run_in(test_support::render_program(), args, dir);
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The counts of a .npy file written by --counts, after checking its header.
QVector<std::uint32_t> npy_counts(const QByteArray& bytes, int width, int height) {
    const QByteArray header = QByteArray("\x93NUMPY\x01\x00", 8) + QByteArray("\x76\x00", 2) +
                              "{'descr': '<u4', 'fortran_order': False, 'shape': (" +
                              QByteArray::number(height) + ", " + QByteArray::number(width) +
                              "), }";
    if (bytes.size() != 128 + 4 * width * height || !bytes.startsWith(header) ||
        bytes[127] != '\n') {
        return {};
    }
    QVector<std::uint32_t> out(width * height);
    for (int k = 0; k < out.size(); ++k) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData() + 128 + 4 * k);
        out[k] = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    }
    return out;
}

// --print-location's output up to its exact region: the four keys other programs read.
QByteArray before_region(const QByteArray& out) {
    const qsizetype at = out.indexOf("\nRegion: ");
    return at < 0 ? out : out.left(at + 1);
}

// c = i at 1e6000: far below the range of x87 exponents.
const QByteArray kMisiurewicz =
    "Re: 0\r\nIm: 1\r\nZoom: 1e6000\r\nColors: ignored\r\nIterations: 20000\r\n";

// A view 1e-50 high, as a deep-zoom program writes it.
const QByteArray kDeep1e50 =
    "Re: -0.0494700290631040937516922267273536301187457124882248793181049402326421947726869034"
    "279915499747594190000000000000000000\r\n"
    "Im: -0.6747875758446753640113920531305976563347707068224034806979997947909941983454845111"
    "514208499540310299999999999999999880\r\n"
    "Zoom: 1.00e050\r\nIterations: 263010\r\n";

// A 1e14 view as the batch renderer's benchmarks have it.
const QByteArray kDeep1e14 =
    "Re: -1.759817130804847813610825010561798238243999999999999999999800\n"
    "Im: -0.012593310799749865383746631843264858450340000000000000000000\n"
    "Zoom: 1.00e014\nIterations: 4036\n";

// The renderer started in dir as a child of its own, SIGINT and SIGTERM as they come to us.
pid_t start_render(const QStringList& args, const QString& dir) {
    return test_support::start_in(test_support::render_program(), args, dir);
}

// Ended by the signal as the classic render is, or with the status an interrupted run exits with.
bool ended_interrupted(int status, int sig) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 130);
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

class DeepBatchTest : public QObject {
    Q_OBJECT

  private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        row("limit 0") << QStringList{"--iterations", "0", "--print-view"} << 2 << QByteArray()
                       << QByteArray("invalid iteration limit '0': give 1..2147483647");
        row("negative limit") << QStringList{"--iterations=-5", "--print-view"} << 2 << QByteArray()
                              << QByteArray("invalid iteration limit '-5'");
        row("limit past 2^31 - 1") << QStringList{"--iterations", "2147483648", "--print-view"} << 2
                                   << QByteArray() << QByteArray("invalid iteration limit");
        row("largest limit") << QStringList{"--iterations", "2147483647", "--print-view"} << 0
                             << QByteArray("engine: deep\n") << QByteArray();
        row("scheme's own limit") << QStringList{"--iterations", "271", "--print-view"} << 0
                                  << QByteArray("engine: classic\n") << QByteArray();
        row("forced deep") << QStringList{"--engine", "deep", "--print-view"} << 0
                           << QByteArray("engine: deep\n") << QByteArray();
        row("unknown engine") << QStringList{"--engine", "fast", "a.png"} << 2 << QByteArray()
                              << QByteArray("unknown engine 'fast': classic, deep or auto");
        row("exact counts by the classic engine")
            << QStringList{"--exact", "--engine", "classic", "a.png"} << 2 << QByteArray()
            << QByteArray("--exact proves the deep engine's counts; it excludes --engine classic");
        // Narrower than the double tables resolve: the deep engine takes over.
        row("unresolved region") << QStringList{"--size", "64x48", "--region",
                                                "-0.75 0.1 -0.749999999999999 0.100000000000001",
                                                "--print-view"}
                                 << 0 << QByteArray("engine: deep\n") << QByteArray();
        row("location and region")
            << QStringList{"--location", "l.txt", "--region", "0 0 1 1", "a.png"} << 2
            << QByteArray() << QByteArray("exclude each other");
        row("bad location") << QStringList{"--location", "bad.txt", "--print-view"} << 1
                            << QByteArray() << QByteArray("bad.txt: No \"Zoom:\" line");
        // --print-view prints only a line that reads back as the view, as Save Coordinates saves
        // only such a line; deeper views have --print-location.
        const QByteArray too_deep =
            "--print-view: this view is too deep for the saved-views file, whose 15 digits cannot "
            "hold it: use --print-location instead";
        row("location at 1e50 printed")
            << QStringList{"--size", "290x198", "--location", "1e50.txt", "--print-view"} << 1
            << QByteArray() << too_deep;
        row("location too narrow for extended arithmetic")
            << QStringList{"--size", "64x48", "--location", "narrow.txt", "--print-view"} << 1
            << QByteArray() << too_deep;
        row("location the line holds")
            << QStringList{"--size", "64x48", "--location", "wide.txt", "--print-view"} << 0
            << QByteArray(
                   "-5.41666666666667E-0001 -4.00000000000000E-0001 -4.58333333333333E-0001 "
                   "-3.37500000000000E-0001\nengine: classic\n")
            << QByteArray();
        row("region of more digits than the line holds")
            << QStringList{"--region", "0.1000000000000000000001 0 0.1000000000000000000002 1e-22",
                           "--print-view"}
            << 1 << QByteArray() << too_deep;
        // "." is the file reader's 0: every engine and check reads the region as the classic
        // engine reads it, and an option that cannot do what it says refuses by its name.
        row("region read as zero verified")
            << QStringList{"--size", "16x9", "--region", ". -1 1 1", "--verify", "20"} << 0
            << QByteArray(
                   "verify: 20 of 20 sample pixels equal their direct MPFR counts "
                   "(100.0 %), 20 within +-1, largest error 0\n")
            << QByteArray();
        row("region read as zero past the palette")
            << QStringList{"--size", "16x9",    "--region", ". -1 1 1", "--iterations",
                           "5000",   "--quiet", "--counts", "z.npy"}
            << 0 << QByteArray() << QByteArray();
        row("region read as zero, deep engine")
            << QStringList{"--region", ". -1 1 1", "--engine", "deep", "--print-view"} << 0
            << QByteArray("engine: deep\n") << QByteArray();
        row("deep engine on a region without a size")
            << QStringList{"--region", "0 0 0 1", "--engine", "deep", "--print-view"} << 1
            << QByteArray() << QByteArray("--engine deep: the deep engine cannot draw this view");
        row("classic engine on a view it cannot resolve")
            << QStringList{"--size",  "16x9",         "--location", "1e50.txt", "--engine",
                           "classic", "--iterations", "300",        "--counts", "c.npy"}
            << 1 << QByteArray()
            << QByteArray(
                   "--engine classic: the classic engine cannot tell this view's pixels "
                   "apart at 16x9");
        // Beyond a view's reach (1e6) or depth (zoom 1e100000): refused before any work, with the
        // file, the line and the bound, and no counts written.
        const QStringList counts = {"--size", "64x36", "--counts", "c.npy"};
        row("zoom wider than doubles")
            << (QStringList{"--location", "wide1e400.txt"} + counts) << 1 << QByteArray()
            << QByteArray(
                   "Location file wide1e400.txt: Line 3: Zoom must be at least 1e-5 (no "
                   "view reaches beyond 1e6): \"1e-400\"");
        row("region wider than doubles")
            << (QStringList{"--region", "-1e400 -1e400 1e400 1e400"} + counts) << 1 << QByteArray()
            << QByteArray(
                   "--region: x_min must lie within -1e6 and 1e6 (no view reaches beyond): "
                   "'-1e400'");
        row("centre beyond doubles at zoom 1")
            << (QStringList{"--location", "re1e400.txt"} + counts) << 1 << QByteArray()
            << QByteArray("Location file re1e400.txt: Line 1: Re must lie within -1e6 and 1e6");
        row("picture reaching past the bound")
            << (QStringList{"--location", "edge.txt"} + counts) << 1 << QByteArray()
            << QByteArray("Location file edge.txt: the view reaches beyond 1e6");
        row("zoom far too deep")
            << QStringList{"--size", "64x36", "--location", "deepest.txt", "--print-location"} << 1
            << QByteArray()
            << QByteArray("Location file deepest.txt: Line 3: Zoom must be below 1e100000");
        row("region too deep") << QStringList{"--region", "0 0 1e-100000 1e-100000",
                                              "--print-location"}
                               << 1 << QByteArray() << QByteArray("--region: the view is too deep");
        row("the deepest zoom drawn")
            << QStringList{"--size", "64x36", "--location", "deep_ok.txt", "--print-location"} << 0
            << QByteArray("Zoom: 9.99000000000e+99999\nIterations: 100\n") << QByteArray();
        row("classic engine past the palette")
            << QStringList{"--engine", "classic", "--iterations", "306", "a.png"} << 1
            << QByteArray() << QByteArray("the classic engine counts up to 305 iterations");
    }

    void options() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        write_file(dir.filePath("bad.txt"), "Re: 0\nIm: 1\nIterations: 100\n");
        write_file(dir.filePath("1e50.txt"), kDeep1e50);
        // 8e-11 high about 0.5: the line's 15 digits would keep it, but extended arithmetic zooms
        // no side narrower than 2^-32 of its bounds.
        write_file(dir.filePath("narrow.txt"), "Re: 0.5\nIm: 0.5\nZoom: 5e10\nIterations: 300\n");
        write_file(dir.filePath("wide.txt"), "Re: -0.5\nIm: -0.36875\nZoom: 64\nIterations: 271\n");
        write_file(dir.filePath("wide1e400.txt"), "Re: 0\nIm: 0\nZoom: 1e-400\nIterations: 100\n");
        write_file(dir.filePath("re1e400.txt"), "Re: 1e400\nIm: 0\nZoom: 1\nIterations: 100\n");
        write_file(dir.filePath("edge.txt"), "Re: 999999\nIm: 0\nZoom: 1\nIterations: 100\n");
        write_file(dir.filePath("deepest.txt"),
                   "Re: 0\nIm: 0\nZoom: 1e300000000\nIterations: 100\n");
        write_file(dir.filePath("deep_ok.txt"),
                   "Re: -1.5\nIm: 0\nZoom: 9.99e99999\nIterations: 100\n");
        const Result r = run(args, dir.path());
        QCOMPARE(r.exit_code, status);
        QVERIFY2(before_region(r.out).endsWith(out), r.out.constData());
        if (status != 0) {
            QCOMPARE(r.out, QByteArray());
            QVERIFY(!QFile::exists(dir.filePath("c.npy")));
        }
        if (err.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
        } else {
            QVERIFY2(r.err.contains(err), r.err.constData());
        }
    }

    // Every digit given is kept: a region 2e-250 wide about a centre of 270 digits comes back as
    // that centre.
    void longBoundsKeptExactly() {
        const QByteArray centre = "0.3" + QByteArray(268, '7') + "1";
        const QByteArray lo = centre.left(centre.size() - 1) + "0";
        const QByteArray hi = centre.left(centre.size() - 1) + "2";
        // x: centre -+ 1e-270 (the last digit); y: 0 -+ the same.
        const QByteArray y = "1e-" + QByteArray::number(centre.size() - 2);
        QTemporaryDir dir;
        const Result r = run(
            {"--size", "16x16", "--region", lo + " -" + y + " " + hi + " " + y, "--print-location"},
            dir.path());
        QCOMPARE(r.exit_code, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 7);
        QVERIFY2(lines[0].startsWith("Re: " + centre), lines[0].constData());
        QCOMPARE(lines[3], QByteArray("Iterations: 271"));
        // The bounds as they were given, in scientific notation.
        const QByteArray sevens(268, '7');
        QCOMPARE(lines[4], "Region: 3." + sevens + "e-01 -" + y + " 3." + sevens + "2e-01 " + y);
        QVERIFY2(lines[5].startsWith("RegionBits: "), lines[5].constData());
        QVERIFY2(lines[2].startsWith("Zoom: 2.00000000000e+") &&
                     lines[2].endsWith(QByteArray::number(centre.size() - 2)),
                 lines[2].constData());
    }

    // A location file read, drawn below the x87 range, and written back: the same view.
    void locationFileRoundTrip() {
        QTemporaryDir dir;
        write_file(dir.filePath("i.kfr"), kMisiurewicz);
        const Result printed =
            run({"--location", "i.kfr", "--size", "32x18", "--print-location"}, dir.path());
        QCOMPARE(printed.exit_code, 0);
        write_file(dir.filePath("again.kfr"), printed.out);
        const Result again =
            run({"--location", "again.kfr", "--size", "32x18", "--print-location"}, dir.path());
        QCOMPARE(again.out, printed.out);
        QVERIFY2(printed.out.contains("Zoom: 1.00000000000e+6000\nIterations: 20000\n"),
                 printed.out.constData());
    }

    // --print-location's output drawn again gives the very counts of the view it was printed
    // from: deep or classic, square or stretched pixels.
    void printedLocationDrawsTheSameCounts_data() {
        QTest::addColumn<QStringList>("view");
        QTest::newRow("the 1e50 location") << QStringList{"--location", "1e50.txt"};
        QTest::newRow("stretched about c = i at 1e40")
            << QStringList{"--region",
                           "-1e-40 0.9999999999999999999999999999999999999999 2e-40 "
                           "1.0000000000000000000000000000000000000001",
                           "--iterations", "3000"};
        QTest::newRow("classic, stretched") << QStringList{"--region", "-2.5 -1 1 1"};
    }

    void printedLocationDrawsTheSameCounts() {
        QFETCH(QStringList, view);
        QTemporaryDir dir;
        write_file(dir.filePath("1e50.txt"), kDeep1e50);
        const QStringList size = {"--size", "32x18", "--quiet"};
        QCOMPARE(run(view + size + QStringList{"--counts", "a.npy"}, dir.path()).exit_code, 0);
        const Result printed = run(view + size + QStringList{"--print-location"}, dir.path());
        QCOMPARE(printed.exit_code, 0);
        write_file(dir.filePath("printed.txt"), printed.out);
        QCOMPARE(
            run(QStringList{"--location", "printed.txt", "--counts", "b.npy"} + size, dir.path())
                .exit_code,
            0);
        const QVector<std::uint32_t> a = npy_counts(read_file(dir.filePath("a.npy")), 32, 18);
        const QVector<std::uint32_t> b = npy_counts(read_file(dir.filePath("b.npy")), 32, 18);
        QCOMPARE(a.size(), 32 * 18);
        // A picture of one count would prove little.
        QVERIFY(std::set<std::uint32_t>(a.begin(), a.end()).size() >= 3);
        QVERIFY(a == b);
        QVERIFY2(printed.out.contains("\nRegion: "), printed.out.constData());
    }

    // The classic engine and the deep engine agree where both apply: the same counts (raw, as
    // NumPy) and the same picture file, at the scheme's own limit and at another within the
    // palette.
    void bothEnginesAgree_data() {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<std::uint32_t>("inside");
        QTest::newRow("scheme's own") << "271" << 271u;
        QTest::newRow("lower") << "100" << 100u;
    }

    void bothEnginesAgree() {
        QFETCH(QString, limit);
        QFETCH(std::uint32_t, inside);
        QTemporaryDir dir;
        const QStringList view{"--size",       "16x9", "--region", "-2 -1.125 1 1.125",
                               "--iterations", limit};
        const Result classic = run(
            view + QStringList{"--engine", "classic", "--counts", "c.npy", "c.png"}, dir.path());
        QCOMPARE(classic.exit_code, 0);
        const Result deep =
            run(view + QStringList{"--engine", "deep", "--counts", "d.npy", "d.png"}, dir.path());
        QCOMPARE(deep.exit_code, 0);
        const QVector<std::uint32_t> c = npy_counts(read_file(dir.filePath("c.npy")), 16, 9);
        const QVector<std::uint32_t> d = npy_counts(read_file(dir.filePath("d.npy")), 16, 9);
        QCOMPARE(c.size(), 16 * 9);
        // Row 0 is y_min: -2 - 1.125i escapes at once; the middle row crosses the main cardioid.
        QCOMPARE(c[0], 0u);
        QCOMPARE(c[4 * 16 + 10], inside);
        QCOMPARE(d, c);
        const QByteArray picture = read_file(dir.filePath("c.png"));
        QVERIFY(!picture.isEmpty());
        QCOMPARE(read_file(dir.filePath("d.png")), picture);
    }

    void verifyCountsSamples() {
        QTemporaryDir dir;
        write_file(dir.filePath("i.kfr"), kMisiurewicz);
        const Result good = run({"--location", "i.kfr", "--size", "16x9", "--iterations", "17000",
                                 "--verify", "4", "--quiet"},
                                dir.path());
        QCOMPARE(good.exit_code, 0);
        QVERIFY2(good.out.startsWith("verify: 4 of 4 sample pixels equal"), good.out.constData());
        // More samples than pixels: each of the 48 checked once.
        const Result whole = run({"--size", "8x6", "--verify", "1000000"}, dir.path());
        QCOMPARE(whole.exit_code, 0);
        QVERIFY2(whole.out.startsWith("verify: 48 of 48 sample pixels equal"),
                 whole.out.constData());
    }

    // A seahorse-valley window at 5e12 where plain double counts a few pixels wrong, by up to
    // a thousand: with --exact every pixel is its direct count; without, the plain counts stay,
    // and they differ from the exact ones just where the check finds them wrong.
    void exactCountsEveryDeepPixel() {
        QTemporaryDir dir;
        write_file(dir.filePath("w.txt"),
                   "Re: -0.749624497376072793189737315379472497956406389234751368655927\n"
                   "Im: 0.0342701087420823916739517376797169709027375689466133407539708\n"
                   "Zoom: 5e12\nIterations: 20000\n");
        const QStringList common{"--location", "w.txt",    "--size", "32x18",  "--engine",
                                 "deep",       "--verify", "1000",   "--quiet"};
        const Result exact = run(common + QStringList{"--exact", "--counts", "e.npy"}, dir.path());
        QCOMPARE(exact.exit_code, 0);
        QVERIFY2(exact.out.startsWith("verify: 576 of 576 sample pixels equal") &&
                     exact.out.endsWith(", largest error 0\n"),
                 exact.out.constData());
        const Result plain = run(common + QStringList{"--counts", "p.npy"}, dir.path());
        QVERIFY2(plain.exit_code == 0 || plain.exit_code == 3, plain.err.constData());
        QVERIFY2(plain.out.startsWith("verify: "), plain.out.constData());
        const int equal = plain.out.mid(8, plain.out.indexOf(' ', 8) - 8).toInt();
        QVERIFY2(equal > 0 && equal < 576, plain.out.constData());
        const QVector<std::uint32_t> e = npy_counts(read_file(dir.filePath("e.npy")), 32, 18);
        const QVector<std::uint32_t> p = npy_counts(read_file(dir.filePath("p.npy")), 32, 18);
        QCOMPARE(e.size(), 576);
        QCOMPARE(p.size(), 576);
        int differing = 0;
        for (int k = 0; k < 576; ++k) {
            differing += e[k] != p[k] ? 1 : 0;
        }
        QCOMPARE(differing, 576 - equal);
    }

    // The check's line names the largest difference and where it is: the first of the largest,
    // with both counts, and no pixel where every sample is exact.
    void verifyReportsTheLargestError() {
        using vortelle::VerifySample;
        const std::vector<VerifySample> off = {
            {0, 0, 10, 10}, {3, 1, 17, 12}, {2, 2, 5, 8}, {1, 0, 8, 7}, {4, 2, 12, 17}};
        QCOMPARE(QByteArray::fromStdString(vortelle::batch::verify_report(off)),
                 QByteArray("verify: 1 of 5 sample pixels equal their direct MPFR counts "
                            "(20.0 %), 2 within +-1, largest error 5 at pixel 3,1 (17 against "
                            "12)\n"));
        const std::vector<VerifySample> below = {{6, 5, 1000, 1003}, {0, 0, 9, 9}};
        QVERIFY(vortelle::batch::verify_report(below).ends_with(
            ", largest error 3 at pixel 6,5 (1000 against 1003)\n"));
        const std::vector<VerifySample> exact = {{0, 0, 9, 9}, {1, 0, 4, 4}};
        QVERIFY(vortelle::batch::verify_report(exact).ends_with(", largest error 0\n"));
    }

    // An orbit too long for the memory there is: refused before any work, with what it needs.
    void orbitTooLongForMemory() {
        QTemporaryDir dir;
        write_file(dir.filePath("huge.kfr"),
                   "Re: 0\nIm: 1\nZoom: 1e6000\nIterations: 2000000000\n");
        QElapsedTimer timer;
        timer.start();
        const Result r = run({"--location", "huge.kfr", "--size", "16x9", "out.png"}, dir.path());
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("not enough memory for a 16x9 picture at 2000000000 iterations"),
                 r.err.constData());
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(!QFile::exists(dir.filePath("out.png")));
    }

    // A file that cannot be written is refused before a long render, not after it.
    void unwritableOutputRefusedFirst() {
        QTemporaryDir dir;
        write_file(dir.filePath("long.kfr"), "Re: 0\nIm: 1\nZoom: 1e6000\nIterations: 3000000\n");
        QElapsedTimer timer;
        timer.start();
        const Result r =
            run({"--location", "long.kfr", "--size", "16x9", "--quiet", "no/such/folder/a.png"},
                dir.path());
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("Cannot create file no/such/folder/a.png"), r.err.constData());
        QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()).constData());
    }

    // The system refuses every thread beyond the first (a limit of one process for the user):
    // the render warns and goes on on its own thread, the orbit's tables included, and draws the
    // counts that threads would have drawn. Root is held to no process limit, so as root the
    // render runs as nobody.
    void deepRenderWithThreadsRefused() {
#if defined(__SANITIZE_THREAD__)
        QSKIP("the thread sanitizer's runtime starts a thread of its own before the program runs");
#endif
        QTemporaryDir dir;
        write_file(dir.filePath("1e50.txt"), kDeep1e50);
        const QStringList view{"--location", "1e50.txt", "--size", "64x36", "--quiet"};
        const Result free =
            run(view + QStringList{"--threads", "2", "--counts", "free.npy"}, dir.path());
        QCOMPARE(free.exit_code, 0);
        // Nobody must read the location and write the counts.
        QVERIFY(
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther));
        // As nobody, from where nobody may start it.
        const std::string program = test_support::nobody_can_run(test_support::render_program());
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // The leak checker needs a thread of its own at exit, which the limit refuses.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] {
            // Between fork and exec: system calls only.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(125);
            }
            const rlimit one{1, 1};
            ::setrlimit(RLIMIT_NPROC, &one);
        });
        p.start(QString::fromStdString(program), view + QStringList{"--counts", "held.npy"});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err.constData());
        QVERIFY2(err.contains("vortelle-render: warning: the system started only 1 of "),
                 err.constData());
        const QVector<std::uint32_t> held = npy_counts(read_file(dir.filePath("held.npy")), 64, 36);
        QCOMPARE(held.size(), 64 * 36);
        QCOMPARE(held, npy_counts(read_file(dir.filePath("free.npy")), 64, 36));
    }

    // SIGINT while the reference orbit runs: the render ends at once, status 130, and the old
    // file is kept with nothing beside it. The centre lies inside the main cardioid, so its orbit
    // never escapes, and every step works on numbers of 20000 bits.
    void interruptDuringReferenceOrbit() {
        QTemporaryDir dir;
        write_file(dir.filePath("long.kfr"),
                   "Re: -0.1\nIm: 0.1\nZoom: 1e6000\nIterations: 3000000\n");
        write_file(dir.filePath("old.png"), "old picture");
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QString::fromStdString(test_support::render_program()),
                {"--location", "long.kfr", "--size", "16x9", "--quiet", "old.png"});
        QVERIFY(p.waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(p.state(), QProcess::Running);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(static_cast<pid_t>(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()).constData());
        QCOMPARE(read_file(dir.filePath("old.png")), QByteArray("old picture"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"long.kfr", "old.png"}));
    }

    // SIGINT or SIGTERM while a file goes into a pipe that takes nothing: the program ends as the
    // classic render does, and the other file, whether written already or not, keeps its bytes.
    void interruptWhileWritingIntoAStalledPipe_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("pipe");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("opening");  // bytes written as the file is opened, before any work
        QTest::addColumn<int>("sig");
        const QStringList deep{"--location", "v.kfr", "--iterations", "200"};
        const QStringList counts_into_pipe{"--counts", "c.npy", "old.png"};
        QTest::newRow("deep, the picture into the pipe")
            << (deep + QStringList{"--counts", "old.npy", "s.bmp"}) << "s.bmp"
            << "old.npy" << 54 << SIGINT;
        QTest::newRow("deep, the counts into the pipe, after the picture")
            << (deep + counts_into_pipe) << "c.npy"
            << "old.png" << 0 << SIGINT;
        QTest::newRow("deep, SIGTERM") << (deep + counts_into_pipe) << "c.npy"
                                       << "old.png" << 0 << SIGTERM;
        QTest::newRow("classic, the counts into the pipe, after the picture")
            << counts_into_pipe << "c.npy"
            << "old.png" << 0 << SIGINT;
        QTest::newRow("deep, the raw channels into the pipe, after the picture")
            << (deep + QStringList{"--exr", "r.exr", "old.png"}) << "r.exr"
            << "old.png" << 0 << SIGINT;
    }
    void interruptWhileWritingIntoAStalledPipe() {
        QFETCH(QStringList, args);
        QFETCH(QString, pipe);
        QFETCH(QString, kept);
        QFETCH(int, opening);
        QFETCH(int, sig);
        QTemporaryDir dir;
        write_file(dir.filePath("v.kfr"), kDeep1e14);
        write_file(dir.filePath(kept), "old bytes");
        const QByteArray fifo = QFile::encodeName(dir.filePath(pipe));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // A reader that takes nothing, with the smallest pipe: the writer blocks within a page.
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        const pid_t child =
            start_render(QStringList{"--quiet", "--size", "256x256"} + args, dir.path());
        QVERIFY(child > 0);
        // A BMP's header goes out at once; the first byte after it says that the render is done
        // and the files are being written.
        pollfd p{reader, POLLIN, 0};
        std::vector<char> header(static_cast<std::size_t>(opening) + 1);
        int got = 0;
        while (got < opening && ::poll(&p, 1, 60000) == 1) {
            const ssize_t n = ::read(reader, header.data() + got, opening - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<int>(n);
        }
        const bool writing = got == opening && ::poll(&p, 1, 60000) == 1 && (p.revents & POLLIN);
        ::kill(child, sig);
        int status = 0;
        const bool ended = test_support::wait_child(child, &status, 10000);
        ::close(reader);
        QVERIFY2(writing, "nothing came into the pipe");
        QVERIFY2(ended, "the signal did not end a write into a pipe that takes nothing");
        QVERIFY2(ended_interrupted(status, sig), QByteArray::number(status).constData());
        QCOMPARE(read_file(dir.filePath(kept)), QByteArray("old bytes"));
        QStringList expected{"v.kfr", pipe, kept};
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
    }

    // SIGINT during --verify: the check runs before any file is written, so the old files stay
    // and the status is 130, as the message says.
    void interruptDuringVerify() {
        QTemporaryDir dir;
        write_file(dir.filePath("i.kfr"), kMisiurewicz);
        write_file(dir.filePath("old.png"), "old picture");
        write_file(dir.filePath("old.npy"), "old counts");
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QString::fromStdString(test_support::render_program()),
                {"--location", "i.kfr", "--size", "16x9", "--iterations", "17000", "--verify",
                 "2000", "--threads", "2", "--quiet", "--counts", "old.npy", "old.png"});
        QVERIFY(p.waitForStarted());
        // The render takes a tenth of a second; the 2000 direct counts take minutes.
        QTest::qWait(1500);
        QCOMPARE(p.state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(p.readAllStandardError().contains("interrupted; no file was changed"), "");
        QCOMPARE(read_file(dir.filePath("old.png")), QByteArray("old picture"));
        QCOMPARE(read_file(dir.filePath("old.npy")), QByteArray("old counts"));
        QCOMPARE(entries(dir.path()), (QStringList{"i.kfr", "old.npy", "old.png"}));
    }

    // A counts name that leads to the picture or to a file the view was read from, by any
    // name, or that would make a file not named .npy, is refused before any work: every file
    // keeps its bytes and nothing is added.
    void countsNameRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("link");  // made as a symlink to "target" first, unless empty
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("message");
        const QStringList loc{"--location", "v.kfr"};
        QTest::newRow("the picture's name") << QStringList{"--counts", "p.png", "p.png"} << ""
                                            << "" << QByteArray("name must end in .npy");
        QTest::newRow("a link to the picture")
            << QStringList{"--counts", "l.npy", "p.png"} << "l.npy"
            << "p.png" << QByteArray("it is the picture's file too");
        QTest::newRow("a link to the picture not there yet")
            << QStringList{"--counts", "l.npy", "new.png"} << "l.npy"
            << "new.png" << QByteArray("it is the picture's file too");
        QTest::newRow("the location file")
            << QStringList{"--location", "v.npy", "--counts", "./v.npy", "p.png"} << ""
            << "" << QByteArray("it is the file v.npy, which the view was read from");
        QTest::newRow("a link to the location file")
            << (loc + QStringList{"--counts", "l.npy", "p.png"}) << "l.npy"
            << "v.kfr" << QByteArray("it is the file v.kfr, which the view was read from");
        QTest::newRow("the location file by its own name")
            << (loc + QStringList{"--counts", "v.kfr", "p.png"}) << ""
            << "" << QByteArray("name must end in .npy");
        QTest::newRow("the coordinates file")
            << QStringList{"--coordinates", "coordinates.txt", "--counts", "l.npy", "p.png"}
            << "l.npy"
            << "coordinates.txt"
            << QByteArray("it is the file coordinates.txt, which the view was read from");
        QTest::newRow("a BMP name") << QStringList{"--counts", "out.bmp", "p.png"} << ""
                                    << "" << QByteArray("name must end in .npy");
        QTest::newRow("standard output") << QStringList{"--counts", "-", "p.png"} << ""
                                         << "" << QByteArray("name standard output /dev/stdout");
    }
    void countsNameRefused() {
        QFETCH(QStringList, args);
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        write_file(dir.filePath("v.kfr"), kDeep1e14);
        write_file(dir.filePath("v.npy"), kDeep1e14);
        write_file(dir.filePath("p.png"), "old picture");
        const QByteArray entry =
            "Whole set\r\n-4.00000000000000E+0000 -3.00000000000000E+0000  "
            "4.00000000000000E+0000  3.00000000000000E+0000\r\n";
        write_file(dir.filePath("coordinates.txt"), entry);
        if (!link.isEmpty()) {
            QVERIFY(QFile::link(target, dir.filePath(link)));
        }
        const QStringList before = entries(dir.path());
        const Result r = run(QStringList{"--quiet", "--size", "32x24"} + args, dir.path());
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(entries(dir.path()), before);
        QCOMPARE(read_file(dir.filePath("v.kfr")), kDeep1e14);
        QCOMPARE(read_file(dir.filePath("v.npy")), kDeep1e14);
        QCOMPARE(read_file(dir.filePath("p.png")), QByteArray("old picture"));
        QCOMPARE(read_file(dir.filePath("coordinates.txt")), entry);
    }

    // A counts file that is a named pipe without a reader is refused at once, in the words used
    // for a picture there.
    void countsPipeWithoutAReader() {
        QTemporaryDir dir;
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("c.npy")).constData(), 0644) == 0);
        write_file(dir.filePath("v.kfr"), kDeep1e14);
        for (const QStringList& engine :
             {QStringList{"--location", "v.kfr", "--iterations", "200"}, QStringList{}}) {
            const Result r = run(QStringList{"--quiet", "--size", "32x24"} + engine +
                                     QStringList{"--counts", "c.npy", "p.png"},
                                 dir.path());
            QCOMPARE(r.exit_code, 1);
            QCOMPARE(r.err, QByteArray("vortelle-render: Cannot write to c.npy: it is a named pipe "
                                       "that no program reads\n"));
            QVERIFY(!QFile::exists(dir.filePath("p.png")));
        }
    }

    // A counts file that cannot be written fails the run, and the picture keeps its old bytes:
    // both files are complete before either takes its name, in both engines.
    void failedCountsKeepThePicture_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QByteArray>("message");
        const QStringList deep{"--location", "v.kfr", "--iterations", "200"};
        const QByteArray full("/dev/full: Stream write error");
        const QByteArray read_only("Cannot create file ro/c.npy");
        QTest::newRow("deep, a full device") << deep << "/dev/full" << full;
        QTest::newRow("classic, a full device") << QStringList{} << "/dev/full" << full;
        QTest::newRow("deep, a read-only folder") << deep << "ro/c.npy" << read_only;
        QTest::newRow("classic, a read-only folder") << QStringList{} << "ro/c.npy" << read_only;
        // The raw channels are complete before the counts fail, and must not take their name.
        const QStringList exr{"--exr", "new.exr"};
        QTest::newRow("deep, with raw channels") << deep + exr << "/dev/full" << full;
        QTest::newRow("classic, with raw channels") << exr << "/dev/full" << full;
    }
    void failedCountsKeepThePicture() {
        QFETCH(QStringList, args);
        QFETCH(QString, counts);
        QFETCH(QByteArray, message);
        const bool folder = counts.startsWith("ro/");
        if (!folder && !QFile::exists(counts)) {
            QSKIP("no /dev/full here");
        }
        if (folder && !test_support::permissions_bind()) {
            // Root writes into a read-only folder: the row runs again as nobody.
            const std::string row = QTest::currentDataTag();
            const test_support::ChildRun run =
                test_support::run_self_as_nobody({"failedCountsKeepThePicture:" + row});
            QVERIFY2(run.dropped, run.output.c_str());
            QVERIFY2(run.exit_code == 0, run.output.c_str());
            QVERIFY2(run.output.find("PASS   : DeepBatchTest::failedCountsKeepThePicture(" + row +
                                     ")") != std::string::npos,
                     run.output.c_str());
            return;
        }
        QTemporaryDir dir;
        write_file(dir.filePath("v.kfr"), kDeep1e14);
        write_file(dir.filePath("keep.png"), "old picture");
        QVERIFY(QDir(dir.path()).mkdir("ro"));
        QVERIFY(QFile::setPermissions(dir.filePath("ro"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const Result r = run(QStringList{"--quiet", "--size", "64x48"} + args +
                                 QStringList{"--counts", counts, "keep.png"},
                             dir.path());
        QFile::setPermissions(dir.filePath("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(read_file(dir.filePath("keep.png")), QByteArray("old picture"));
        QCOMPARE(entries(dir.path()), (QStringList{"keep.png", "ro", "v.kfr"}));
        QVERIFY(QDir(dir.filePath("ro")).isEmpty());
    }
};

}  // namespace

QTEST_GUILESS_MAIN(DeepBatchTest)
#include "deep_batch_test.moc"
