// vortelle-render, run as a separate process: options, errors and exit codes, and its picture
// against the window's bitmap at the same size.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "batch/band_render.h"
#include "batch/deep_render.h"
#include "batch/render_options.h"
#include "bounded_wait.h"
#include "core/files/bitmap.h"
#include "core/files/bound_text.h"
#include "core/files/location_file.h"
#include "core/files/saved_views.h"
#include "core/files/text_file.h"
#include "core/view/render_session.h"
#include "gui/platform/image_convert.h"
#include "main_window_support.h"
#include "output_targets.h"
#include "test_support.h"
#include "test_support_qt.h"
#include "unprivileged.h"

using test_support::read_end_name;
using test_support::read_to_end;
using test_support::ReadEnd;
using test_support::view;
using test_support::wait_child;
using vortelle::Extended;

namespace {

struct Result {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Names that a terminal would act on, and an entry whose bound overflows to infinity.
const QByteArray kOddCoordinates =
    "Lone\nLF\r\n1 2 3 4\r\n"
    "\x1b[2Jwipe\\\r\n1e99999 0 1 1\r\n";

// Limits set in the child process before vortelle-render starts.
enum class Limit { None, AddressSpace2G, AddressSpace32M, OneProcessAsNobody, AsNobody };

void apply_limit(Limit limit) {
    // Runs between fork and exec: system calls only.
    const auto set = [](int resource, rlim_t value) {
        const rlimit r{value, value};
        ::setrlimit(resource, &r);
    };
    switch (limit) {
        case Limit::None:
            break;
        case Limit::AddressSpace2G:
            set(RLIMIT_STACK, rlim_t{8} << 20);  // every thread's stack: 8 MiB
            set(RLIMIT_AS, rlim_t{2} << 30);
            break;
        case Limit::AddressSpace32M:
            set(RLIMIT_AS, rlim_t{32} << 20);
            break;
        case Limit::OneProcessAsNobody:
            // Root is never held to a process limit; an unprivileged user is.
            ::setgroups(0, nullptr);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(125);
            }
            set(RLIMIT_NPROC, 1);
            break;
        case Limit::AsNobody:
            ::setgroups(0, nullptr);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(125);
            }
            break;
    }
}

// What a name is now, without following a symlink.
QString kind_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return QStringLiteral("missing");
    }
    switch (st.st_mode & S_IFMT) {
        case S_IFREG:
            return QStringLiteral("file");
        case S_IFLNK:
            return QStringLiteral("link");
        case S_IFIFO:
            return QStringLiteral("pipe");
        case S_IFCHR:
            return QStringLiteral("device");
        default:
            return QStringLiteral("other");
    }
}

// Two entries and an empty-named third, as the save dialog writes them.
const QByteArray kCoordinates =
    "Whole set\r\n"
    "-2.25000000000000E+0000 -1.25000000000000E+0000  7.50000000000000E-0001  "
    "1.25000000000000E+0000\r\n"
    "Seahorse\r\n"
    "-7.50000000000000E-0001  1.00000000000000E-0001 -7.30000000000000E-0001  "
    "1.15000000000000E-0001\r\n"
    "\r\n"
    "-4.00000000000000E+0000 -3.00000000000000E+0000  4.00000000000000E+0000  "
    "3.00000000000000E+0000\r\n";

struct PictureCase {
    const char* name;
    int width, height;
    QStringList view;  // the region options
    const char* scheme;
    vortelle::ColorScheme scheme_id;
    const char* output;
};

const std::vector<PictureCase>& picture_cases() {
    static const std::vector<PictureCase> cases = {
        {"default view, png",
         97,
         61,
         {},
         "double-rainbow",
         vortelle::ColorScheme::DoubleRainbow,
         "a.png"},
        {"whole set, bmp",
         120,
         90,
         {"--region", "-2.25 -1.25 0.75 1.25"},
         "plasma",
         vortelle::ColorScheme::Plasma,
         "b.bmp"},
        {"upside down",
         64,
         47,
         {"--region", "0.75 1.25 -2.25 -1.25"},
         "rainbow",
         vortelle::ColorScheme::Rainbow,
         "c.png"},
        {"seahorse from the file",
         81,
         65,
         {"--coordinates", "views.txt", "--entry", "1"},
         "fire-and-ice",
         vortelle::ColorScheme::FireAndIce,
         "d.png"},
    };
    return cases;
}

// The window's render session in this process, at a size the window could not take: tables
// filled from the region's text, the 4x4 preview, then the full pass.
QImage session_picture(const char* region, int width, int height) {
    struct Sized : vortelle::RenderObserver {
        Size size;
        Size picture_size() override { return size; }
    } observer;
    observer.size = {width, height};
    vortelle::TextFile text = vortelle::TextFile::from_bytes(region);
    vortelle::RenderRequest request;
    vortelle::read_four_bounds(text, [&request](int n, long double v) {
        Extended* const bound[] = {&request.x_min, &request.y_min, &request.x_max, &request.y_max};
        *bound[n] = v;
    });
    std::vector<double> xs(static_cast<std::size_t>(width));
    std::vector<double> ys(static_cast<std::size_t>(height));
    vortelle::ColorTable colors{};
    vortelle::apply_color_scheme(vortelle::ColorScheme::DoubleRainbow, colors,
                                 request.max_iterations);
    request.x_coords = xs.data();
    request.x_capacity = xs.size();
    request.y_coords = ys.data();
    request.y_capacity = ys.size();
    request.colors = colors.data();
    const std::atomic<bool> preview_4x4{true};
    const std::atomic<bool> preview_2x2{false};
    request.interlaced_4x4 = &preview_4x4;
    request.interlaced_2x2 = &preview_2x2;
    vortelle::PixelBuffer pixels(width, height);
    vortelle::RenderEngine engine;
    std::atomic<bool> never{false};
    vortelle::run_render(engine, request, pixels, never, observer);
    return vortelle::platform::to_image(pixels).convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class BatchRenderTest : public QObject {
    Q_OBJECT

  private:
    Result run(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.start(QStringLiteral(VORTELLE_RENDER_BIN), args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
            return {};
        }
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // As run(), with standard input fed, standard output sent to a file, or limits set.
    Result run_with(const QStringList& args, const QByteArray* input, const QString& out_file,
                    Limit limit, const QString& folder = {}) {
        QProcess p;
        p.setWorkingDirectory(folder.isEmpty() ? dir_.path() : folder);
        if (!out_file.isEmpty()) {
            p.setStandardOutputFile(out_file);
        }
        // Made before the fork: the child that becomes nobody could not read the original.
        const bool as_nobody = limit == Limit::OneProcessAsNobody || limit == Limit::AsNobody;
        const std::string program =
            as_nobody ? test_support::nobody_can_run(VORTELLE_RENDER_BIN) : VORTELLE_RENDER_BIN;
        p.setChildProcessModifier([limit] { apply_limit(limit); });
        p.start(QString::fromStdString(program), args);
        if (input != nullptr) {
            p.write(*input);
            p.closeWriteChannel();
        }
        // A wait without end is a failure, not a hang of the tests.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return {-2, {}, "did not finish: " + p.readAllStandardError()};
        }
        if (p.exitStatus() != QProcess::NormalExit) {
            return {-1, {}, "crashed: " + p.readAllStandardError()};
        }
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // The peak resident size of a whole run of the renderer in the test's folder; -1 when it
    // failed.
    qint64 peak_of(const QStringList& args) {
        const pid_t child =
            test_support::start_in(VORTELLE_RENDER_BIN, QStringList{"--quiet"} + args, dir_.path());
        int status = 0;
        rusage usage{};
        if (child < 0 || !wait_child(child, &status, 120000, &usage) || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return -1;
        }
        return qint64{usage.ru_maxrss} * 1024;
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    std::vector<QImage> windows_;  // the window's picture of each picture case

  private slots:
    // The window's pictures come first: once this process has forked a child, ThreadSanitizer
    // cannot follow threads started after that, and a window starts render threads.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QFile f(path("views.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(kCoordinates), kCoordinates.size());
        f.close();
        QFile odd(path("odd.txt"));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        QCOMPARE(odd.write(kOddCoordinates), kOddCoordinates.size());
        odd.close();

        std::unique_ptr<TFractForm> form = test_support::open_main_window(64, 48);
        QVERIFY(form);
        for (const PictureCase& c : picture_cases()) {
            form->SetClientWidth(c.width);
            form->SetClientHeight(c.height);
            QTRY_VERIFY(form->ClientWidth() == c.width && form->ClientHeight() == c.height);
            QVERIFY(test_support::wait_idle());
            form->stop_fractal();
            // The view as the window's own reader takes it from the same text.
            std::string file = path("views.txt").toStdString();
            int entry = 0;
            if (c.view.size() == 4) {
                entry = c.view[3].toInt();
            } else {
                QFile region(path("region.txt"));
                QVERIFY(region.open(QIODevice::WriteOnly));
                region.write(c.view.isEmpty() ? "-4 -3 4 3" : c.view[1].toLatin1());
                file = region.fileName().toStdString();
            }
            vortelle::TextFile text = vortelle::TextFile::open_read(file);
            if (c.view.size() == 4) {
                vortelle::seek_entry(text, entry);
            }
            vortelle::read_four_bounds(text, [](int n, long double v) {
                Extended* const bound[] = {&view().x_min, &view().y_min, &view().x_max,
                                           &view().y_max};
                *bound[n] = v;
            });
            vortelle::apply_color_scheme(c.scheme_id, view().colors, view().max_iterations);
            form->compute_fractal();
            QVERIFY(test_support::wait_idle());
            windows_.push_back(vortelle::platform::to_image(*view().fractal_bitmap)
                                   .convertToFormat(QImage::Format_RGB32));
        }
    }
    void exitCodesAndMessages_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");  // the whole of stdout, or "*" for anything
        QTest::addColumn<QByteArray>("err");  // a part of stderr

        const QByteArray usage = "Usage: vortelle-render [options] OUTPUT";
        const QByteArray any = "*";
        auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        // Bad usage: a short usage line, status 2.
        row("no output") << QStringList{} << 2 << QByteArray() << usage;
        row("size without x") << QStringList{"--size", "10", "a.png"} << 2 << QByteArray()
                              << QByteArray("invalid size '10'");
        row("size zero") << QStringList{"--size=0x10", "a.png"} << 2 << QByteArray() << usage;
        row("size too big") << QStringList{"--size", "65536x1", "a.png"} << 2 << QByteArray()
                            << usage;
        row("size signed") << QStringList{"--size", "+5x5", "a.png"} << 2 << QByteArray() << usage;
        row("unknown scheme") << QStringList{"--scheme", "sepia", "a.png"} << 2 << QByteArray()
                              << QByteArray("unknown scheme 'sepia'");
        row("zero threads") << QStringList{"--threads", "0", "a.png"} << 2 << QByteArray() << usage;
        row("entry without file") << QStringList{"--entry", "1", "a.png"} << 2 << QByteArray()
                                  << QByteArray("--entry needs --coordinates FILE");
        row("list without file") << QStringList{"--list"} << 2 << QByteArray()
                                 << QByteArray("--list needs --coordinates FILE");
        row("region and file") << QStringList{"--region", "0 0 1 1", "--coordinates", "v", "a.png"}
                               << 2 << QByteArray() << QByteArray("exclude each other");
        row("other extension") << QStringList{"a.jpg"} << 2 << QByteArray()
                               << QByteArray("must end in .bmp or .png");
        row("two outputs") << QStringList{"a.png", "b.png"} << 2 << QByteArray()
                           << QByteArray("unexpected operand 'b.png'");
        row("unknown option") << QStringList{"--bogus", "a.png"} << 2 << QByteArray()
                              << QByteArray("unrecognized option '--bogus'");
        row("flag with value") << QStringList{"--quiet=yes", "a.png"} << 2 << QByteArray()
                               << QByteArray("option '--quiet' doesn't allow an argument");
        row("missing value") << QStringList{"a.png", "--size"} << 2 << QByteArray()
                             << QByteArray("option '--size' requires an argument");
        // GNU conventions.
        row("help") << QStringList{"--help"} << 0 << any << QByteArray();
        row("version") << QStringList{"--version"} << 0
                       << QByteArray("vortelle-render (Vortelle) 0.95\n") << QByteArray();
        // The region as the file's numbers line.
        row("default view")
            << QStringList{"--print-view"} << 0
            << QByteArray(
                   "-4.00000000000000E+0000 -3.00000000000000E+0000  "
                   "4.00000000000000E+0000  3.00000000000000E+0000\nengine: classic\n")
            << QByteArray();
        row("entry 1") << QStringList{"--coordinates", "views.txt", "--entry", "1", "--print-view"}
                       << 0
                       << QByteArray(
                              "-7.50000000000000E-0001  1.00000000000000E-0001 "
                              "-7.30000000000000E-0001  1.15000000000000E-0001\nengine: classic\n")
                       << QByteArray();
        row("list") << QStringList{"--coordinates", "views.txt", "--list"} << 0
                    << QByteArray("Whole set\nSeahorse\n\n") << QByteArray();
        // Errors with the window's texts, status 1.
        row("no such file") << QStringList{"--coordinates", "nothing.txt", "--print-view"} << 1
                            << QByteArray() << QByteArray("nothing.txt: File not found");
        row("list of no file") << QStringList{"--coordinates", "nothing.txt", "--list"} << 1
                               << QByteArray() << QByteArray("File not found");
        row("entry past the end") << QStringList{"--coordinates", "views.txt", "--entry", "3",
                                                 "--print-view"}
                                  << 1 << QByteArray()
                                  << QByteArray("List index out of bounds (3)");
        row("zero width") << QStringList{"--region", "1 0 1 1", "zero.png"} << 1 << QByteArray()
                          << QByteArray("zero width");
        row("zero height") << QStringList{"--region", "0 1 1 1", "zero.png"} << 1 << QByteArray()
                           << QByteArray("zero height");
        row("unwritable") << QStringList{"--size", "4x4", "no/such/folder/a.png"} << 1
                          << QByteArray() << QByteArray("Cannot create file no/such/folder/a.png");
        // Abbreviations: one option or an error that names the candidates.
        row("ambiguous abbreviation")
            << QStringList{"--s=4x4", "a.png"} << 2 << QByteArray()
            << QByteArray("option '--s' is ambiguous; possibilities: '--size' '--scheme'");
        row("unique abbreviations")
            << QStringList{"--reg=0 0 1 1", "--print-v"} << 0
            << QByteArray(
                   " 0.00000000000000E+0000  0.00000000000000E+0000  "
                   "1.00000000000000E+0000  1.00000000000000E+0000\nengine: classic\n")
            << QByteArray();
        row("abbreviated flag with value") << QStringList{"--qu=yes", "a.png"} << 2 << QByteArray()
                                           << QByteArray("option '--quiet' doesn't allow");
        // Every message names its file, whatever its bytes.
        row("empty file name") << QStringList{"--coordinates", "", "--list"} << 1 << QByteArray()
                               << QByteArray("vortelle-render: '': File not found");
        row("control bytes in a file name")
            << QStringList{"--coordinates", "no\x1b[2Jfile", "--list"} << 1 << QByteArray()
            << QByteArray("vortelle-render: no\\x1b[2Jfile: File not found");
        // One line per entry, control bytes and backslashes escaped.
        row("listing escapes") << QStringList{"--coordinates", "odd.txt", "--list"} << 0
                               << QByteArray("Lone\\x0aLF\n\\x1b[2Jwipe\\\\\n") << QByteArray();
        // Regions the window refuses to load are refused, but may be printed.
        row("region not finite") << QStringList{"--region", "1e99999 0 1 1", "zero.png"} << 1
                                 << QByteArray()
                                 << QByteArray(
                                        "--region: This entry cannot be loaded: its coordinates "
                                        "are not finite numbers");
        row("entry not finite") << QStringList{"--coordinates", "odd.txt", "--entry", "1",
                                               "zero.png"}
                                << 1 << QByteArray()
                                << QByteArray(
                                       "odd.txt: This entry cannot be loaded: its coordinates are "
                                       "not finite numbers");
        row("region not finite printed")
            << QStringList{"--region", "1e99999 0 1 1", "--print-view"} << 0
            << QByteArray(
                   "                   +Inf  0.00000000000000E+0000  1.00000000000000E+0000  "
                   "1.00000000000000E+0000\nengine: classic\n")
            << QByteArray();
        // Lines without end stop at the cap, in bounded memory.
        row("endless device listed")
            << QStringList{"--coordinates", "/dev/zero", "--list"} << 1 << QByteArray()
            << QByteArray(
                   "/dev/zero: Line too long in coordinates file (more "
                   "than 65536 bytes)");
        row("endless device entry")
            << QStringList{"--coordinates", "/dev/zero", "--entry", "0", "--print-view"} << 1
            << QByteArray()
            << QByteArray("/dev/zero: Line too long in coordinates file (more than 65536 bytes)");
    }

    void exitCodesAndMessages() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const Result r = run(args);
        QCOMPARE(r.exit_code, code);
        if (out != "*") {
            QCOMPARE(r.out, out);
        }
        // Where nothing is to be said, nothing is: no warning, no stray progress.
        if (err.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
        } else {
            QVERIFY2(r.err.contains(err), r.err.constData());
        }
        if (code == 2) {
            QVERIFY(r.err.contains("Try 'vortelle-render --help' for more information."));
        }
        if (code != 0) {
            QVERIFY(!QFile::exists(path("zero.png")));
        }
    }

    // --region and --entry: four whole numbers, and a plain decimal index; anything else is
    // bad usage naming the option. Same columns and checks as exitCodesAndMessages.
    void regionAndEntryOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        // The numbers line, and the engine that draws the view.
        const auto line = [](const char* a, const char* b, const char* c, const char* d) {
            return QByteArray(a) + " " + b + " " + c + " " + d + "\nengine: classic\n";
        };
        const char* one = " 1.00000000000000E+0000";
        const QByteArray four = "--region needs exactly four numbers";
        const QByteArray not_entry = "is not a valid entry number";
        const QStringList file = {"--coordinates", "views.txt", "--entry"};
        row("region of three numbers") << QStringList{"--region", "-2 -1 1", "zero.png"} << 2
                                       << QByteArray() << four + " \"XMIN YMIN XMAX YMAX\", got 3";
        row("region of two numbers, printed")
            << QStringList{"--region=0.75 -2", "--print-view"} << 2 << QByteArray() << four;
        row("region of five numbers") << QStringList{"--region", "-2 -1 1 1 5", "zero.png"} << 2
                                      << QByteArray() << four + " \"XMIN YMIN XMAX YMAX\", got 5";
        row("empty region") << QStringList{"--region=", "--print-view"} << 2 << QByteArray()
                            << four;
        row("word after four numbers")
            << QStringList{"--region", "\t1\r\n1  1e0 .1E1 ignored", "--print-view"} << 2
            << QByteArray() << four;
        row("region longer than a line")
            << QStringList{"--region", "1 2 3 4 " + QString(70000, QLatin1Char('x')),
                           "--print-view"}
            << 2 << QByteArray() << four;
        row("decimal comma") << QStringList{"--region", "1,5 0 2 1", "zero.png"} << 2
                             << QByteArray() << QByteArray("--region: '1,5' is not a number");
        row("lone sign") << QStringList{"--region", "0 - 1 1", "zero.png"} << 2 << QByteArray()
                         << QByteArray("--region: '-' is not a number");
        row("byte 26 in a number")
            << QStringList{"--region", QString::fromLatin1("0 0 1 1\x1a"), "zero.png"} << 2
            << QByteArray() << QByteArray("--region: '1\\x1a' is not a number");
        // Separated as the file's numbers are, any blank or line end between them.
        row("four numbers over two lines")
            << QStringList{"--region", "\t1\r\n1  1e0 .1E1\r\n", "--print-view"} << 0
            << line(one, one, one, one) << QByteArray();
        // Longer than the reader's token, and still one number each.
        row("numbers of many digits")
            << QStringList{"--region",
                           "-0.75" + QString(300, QLatin1Char('0')) + "1 " + "+1" +
                               QString(200, QLatin1Char('0')) + "E-200 " + "-" +
                               QString(100, QLatin1Char('0')) + " " + "0." +
                               QString(150, QLatin1Char('0')) + "1E151",
                           "--print-view"}
            << 0 << line("-7.50000000000000E-0001", one, "-0.00000000000000E+0000", one)
            << QByteArray();
        row("entry written x1") << file + QStringList{"x1", "--print-view"} << 2 << QByteArray()
                                << QByteArray("--entry: 'x1' ") + not_entry;
        row("entry written $10") << file + QStringList{"$10", "--print-view"} << 2 << QByteArray()
                                 << QByteArray("'$10' ") + not_entry;
        row("entry written 0xFFFFFFFF") << file + QStringList{"0xFFFFFFFF", "--print-view"} << 2
                                        << QByteArray() << QByteArray("'0xFFFFFFFF' ") + not_entry;
        row("entry not a number") << file + QStringList{"one", "a.png"} << 2 << QByteArray()
                                  << QByteArray("'one' ") + not_entry;
        row("negative entry") << file + QStringList{"-1", "a.png"} << 2 << QByteArray()
                              << QByteArray("'-1' ") + not_entry;
        row("signed entry") << file + QStringList{"+1", "a.png"} << 2 << QByteArray() << not_entry;
        row("entry with a blank") << file + QStringList{" 1", "a.png"} << 2 << QByteArray()
                                  << not_entry;
        row("entry beyond int") << file + QStringList{"2147483648", "a.png"} << 2 << QByteArray()
                                << QByteArray("give 0..2147483647");
        row("entry with leading zeros")
            << file + QStringList{"001", "--print-view"} << 0
            << line("-7.50000000000000E-0001", " 1.00000000000000E-0001", "-7.30000000000000E-0001",
                    " 1.15000000000000E-0001")
            << QByteArray();
        row("largest entry") << file + QStringList{"2147483647", "--print-view"} << 1
                             << QByteArray() << QByteArray("List index out of bounds (2147483647)");
    }

    void regionAndEntryOptions() { exitCodesAndMessages(); }

    // Each bound's text is kept as given, every digit of it, beside the region the reader takes.
    void regionTextsKeptWhole() {
        const std::string long_bound = "-0.75" + std::string(300, '0') + "1";
        std::string region = "\t" + long_bound + "\r\n1e0  .1E1 +2";
        std::string program = "vortelle-render", option = "--region", print = "--print-view";
        char* argv[] = {program.data(), option.data(), region.data(), print.data()};
        const vortelle::batch::RenderOptions o = vortelle::batch::parse_render_options(4, argv);
        QVERIFY(o.region_text == (std::array<std::string, 4>{long_bound, "1e0", ".1E1", "+2"}));
        QVERIFY(o.region.has_value());
        QVERIFY2(o.region->size() < 4 * (vortelle::kMaxNumberToken + 1), o.region->c_str());
    }

    // Whatever the output name stands for: a device or pipe is written into and stays what it
    // is, a symlink is followed, and nothing waits for a reader that is not there.
    void outputTargets_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("after");  // out.bmp afterwards, without following a link
        QTest::newRow("device node") << "device" << 0 << QByteArray() << "device";
        QTest::newRow("symlink to a device node") << "link-device" << 0 << QByteArray() << "link";
        QTest::newRow("symlink to a full device")
            << "link-full" << 1
            << QByteArray("vortelle-render: out.bmp: Stream write error (No space left on device)")
            << "link";
        QTest::newRow("named pipe with a reader") << "pipe-read" << 0 << QByteArray() << "pipe";
        QTest::newRow("named pipe without a reader")
            << "pipe" << 1
            << QByteArray("Cannot write to out.bmp: it is a named pipe that no program reads")
            << "pipe";
        QTest::newRow("symlink to a named pipe without a reader")
            << "link-pipe" << 1
            << QByteArray("Cannot write to out.bmp: it is a named pipe that no program reads")
            << "link";
        QTest::newRow("symlink to a regular file") << "link-file" << 0 << QByteArray() << "link";
        QTest::newRow("dangling symlink") << "link-missing" << 0 << QByteArray() << "link";
    }

    void outputTargets() {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QByteArray, err);
        QFETCH(QString, after);
        QTemporaryDir folder(dir_.filePath(QStringLiteral("out-XXXXXX")));
        QVERIFY(folder.isValid());
        const QByteArray out = QFile::encodeName(folder.filePath(QStringLiteral("out.bmp")));
        const QString target = folder.filePath(QStringLiteral("target"));
        const test_support::OutputTarget& made = test_support::output_target(setup.toStdString());
        int reader = -1;
        const auto result = test_support::make_output_target(made, out.toStdString(), &reader);
        if (result == test_support::Made::NoDeviceNodes) {
            QSKIP("device nodes cannot be made here");
        }
        QCOMPARE(result, test_support::Made::Ready);
        const Result r = run_with({"--size", "8x8", "--quiet", "out.bmp"}, nullptr, {}, Limit::None,
                                  folder.path());
        const QByteArray piped =
            QByteArray::fromStdString(test_support::read_all_and_close(reader));
        QCOMPARE(r.exit_code, code);
        if (err.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
        } else {
            QVERIFY2(r.err.contains(err), r.err.constData());
        }
        QCOMPARE(kind_of(QString::fromUtf8(out)), after);
        using Node = test_support::OutputTarget::Node;
        const QString expected_target_kind =
            !made.link                                                   ? "missing"
            : made.node == Node::Device || made.node == Node::FullDevice ? "device"
            : made.node == Node::Pipe                                    ? "pipe"
                                                                         : "file";
        if (made.link) {
            QCOMPARE(kind_of(target), expected_target_kind);
        }
        if (made.reader) {
            QCOMPARE(piped.left(2), QByteArray("BM"));
            QCOMPARE(QImage::fromData(piped, "BMP").size(), QSize(8, 8));
        }
        if (expected_target_kind == QLatin1String("file")) {
            QCOMPARE(QImage(target).size(), QSize(8, 8));
        }
        // Nothing else was made beside it: no temporary file left over.
        QStringList entries{QStringLiteral("out.bmp")};
        if (made.link) {
            entries.append(QStringLiteral("target"));
        }
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDir::Name),
            entries);
    }

    // A link to /dev/stdout, which leads on to /proc/self/fd/1 and a pipe without a name: the
    // picture goes into the pipe, as into a named pipe given directly.
    void linkToStandardOutput() {
        QTemporaryDir folder(dir_.filePath(QStringLiteral("stdout-XXXXXX")));
        QVERIFY(folder.isValid());
        const QByteArray link = QFile::encodeName(folder.filePath(QStringLiteral("so.bmp")));
        QCOMPARE(::symlink("/dev/stdout", link.constData()), 0);
        const Result r = run_with({"--size", "8x8", "--quiet", "so.bmp"}, nullptr, {}, Limit::None,
                                  folder.path());
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QCOMPARE(r.out.size(), 54 + 8 * 24);
        QCOMPARE(QImage::fromData(r.out, "BMP").size(), QSize(8, 8));
        QCOMPARE(kind_of(QString::fromUtf8(link)), QStringLiteral("link"));
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("so.bmp")});
    }

    // What cannot end well is refused before the render, with the file and the real cause named:
    // a link that another user planted in a shared folder (the kernel would not follow it
    // either), a file that the sticky bit keeps from being replaced, a folder that takes no new
    // file. The old file stays as it was and nothing is left beside it.
    void refusedBeforeTheRender_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("err");  // %F: the shared folder
        QTest::newRow("link planted by another user in a sticky folder")
            << "planted"
            << QByteArray(
                   "vortelle-render: Cannot create file out.bmp: the symlink out.bmp belongs to "
                   "another user in the shared folder %F, so it is not followed (Permission "
                   "denied)\n");
        QTest::newRow("another user's file in a sticky folder")
            << "sticky"
            << QByteArray(
                   "vortelle-render: Cannot create file out.bmp: it belongs to another user, and "
                   "its folder %F has the sticky bit set, so only the file's owner or the "
                   "folder's owner may replace it (Operation not permitted)\n");
        QTest::newRow("writable file in a folder that takes no new file")
            << "read-only folder"
            << QByteArray(
                   "vortelle-render: Cannot create file out.bmp: the folder %F does not allow a "
                   "new file to be created, and every file is written as a new file that then "
                   "replaces the old one (Permission denied)\n");
    }

    void refusedBeforeTheRender() {
        QFETCH(QString, setup);
        QFETCH(QByteArray, err);
        if (::geteuid() != 0) {
            QSKIP("needs root to act as another user");
        }
        QTemporaryDir folder(dir_.filePath(QStringLiteral("shared-XXXXXX")));
        QVERIFY(folder.isValid());
        const QByteArray shared = QFile::encodeName(folder.path());
        QCOMPARE(
            ::chmod(shared.constData(), setup == QLatin1String("read-only folder") ? 0755 : 01777),
            0);
        const QByteArray out = shared + "/out.bmp";
        // The file that must keep its bytes: behind the link, outside the shared folder.
        const QString old =
            setup == QLatin1String("planted") ? path("victim.txt") : QString::fromUtf8(out);
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("keep");
        }
        QVERIFY(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther));
        if (setup == QLatin1String("planted")) {
            QCOMPARE(::symlink(QFile::encodeName(old).constData(), out.constData()), 0);
            QCOMPARE(::lchown(out.constData(), 65534, 65534), 0);
        }
        // The planted link is refused to whoever follows it, root too; the rest are refusals
        // that root is not subject to.
        const Limit user = setup == QLatin1String("planted") ? Limit::None : Limit::AsNobody;
        const Result r =
            run_with({"--quiet", "--size", "64x48", "out.bmp"}, nullptr, {}, user, folder.path());
        QCOMPARE(r.exit_code, 1);
        QCOMPARE(r.err, err.replace("%F", shared));
        QCOMPARE(test_support::read_file(old), QByteArray("keep"));
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("out.bmp")});
    }

    // A render stopped from outside while it writes over an old picture: the old picture stays
    // whole and no new file is left beside it, also after SIGKILL where the file system makes
    // unnamed files.
    void stoppedRenderLeavesNothing_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGKILL") << SIGKILL;
    }

    void stoppedRenderLeavesNothing() {
        QFETCH(int, signal);
        QTemporaryDir folder(dir_.filePath(QStringLiteral("stopped-XXXXXX")));
        QVERIFY(folder.isValid());
        const QByteArray base = QFile::encodeName(folder.path());
        if (signal == SIGKILL) {
            const int probe = ::open(base.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (probe < 0) {
                QSKIP("this file system makes no unnamed files, so nothing can go with SIGKILL");
            }
            ::close(probe);
        }
        const QString old = folder.filePath(QStringLiteral("old.bmp"));
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the old picture");
        }
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // As from an interactive shell: none of these signals ignored or held back.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
                ::signal(sig, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (::chdir(base.constData()) != 0) {
                ::_exit(126);
            }
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            const char* argv[] = {VORTELLE_RENDER_BIN, "--quiet",  "--size",
                                  "6000x6000",         "--region", "-0.75 0.1 -0.73 0.115",
                                  "old.bmp",           nullptr};
            ::execv(VORTELLE_RENDER_BIN, const_cast<char**>(argv));
            ::_exit(127);
        }
        // Stopped once its new file holds rows, found among its descriptors.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(child);
        bool writing = false;
        QElapsedTimer clock;
        clock.start();
        while (!writing && clock.elapsed() < 60000) {
            for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
                const QString to = fd.symLinkTarget();
                struct stat st {};
                if (to.startsWith(folder.path() + QLatin1Char('/')) &&
                    !to.endsWith(QLatin1String("/old.bmp")) &&
                    ::stat(QFile::encodeName(fd.filePath()).constData(), &st) == 0 &&
                    st.st_size > 54) {
                    writing = true;
                }
            }
            if (!writing) {
                QTest::qSleep(5);
            }
        }
        const bool sent = ::kill(child, signal) == 0;
        int status = 0;
        const bool ended = wait_child(child, &status, sent ? 60000 : 0);
        QVERIFY(sent);
        QVERIFY2(ended, "the renderer did not end after the signal");
        QVERIFY2(writing, "the renderer never wrote its new file");
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("status %1").arg(status)));
        QCOMPARE(WTERMSIG(status), signal);
        QCOMPARE(test_support::read_file(old), QByteArray("the old picture"));
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("old.bmp")});
    }

    // File names are bytes: one that is no UTF-8 is used as it is, not as replacement characters.
    void outputNameIsBytes() {
        const std::string name = "\xff\xfe.bmp";
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::chdir(QFile::encodeName(dir_.path()).constData()) != 0) {
                ::_exit(126);
            }
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            const char* argv[] = {VORTELLE_RENDER_BIN, "--size", "8x8", name.c_str(), nullptr};
            ::execv(VORTELLE_RENDER_BIN, const_cast<char**>(argv));
            ::_exit(127);
        }
        int status = 0;
        QVERIFY2(wait_child(child, &status, 60000), "the renderer did not finish");
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        struct stat st {};
        const std::string full = QFile::encodeName(dir_.path()).toStdString() + "/" + name;
        QCOMPARE(::lstat(full.c_str(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // And no name with U+FFFD (EF BF BD) in it.
        DIR* d = ::opendir(QFile::encodeName(dir_.path()).constData());
        QVERIFY(d != nullptr);
        while (const dirent* e = ::readdir(d)) {
            QVERIFY2(std::string(e->d_name).find("\xef\xbf\xbd") == std::string::npos, e->d_name);
        }
        ::closedir(d);
        ::unlink(full.c_str());
    }

    // The file or pipe is read once, from its start: a named pipe and standard input serve.
    void inputStreams_data() {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        const QByteArray seahorse =
            "-7.50000000000000E-0001  1.00000000000000E-0001 -7.30000000000000E-0001  "
            "1.15000000000000E-0001\nengine: classic\n";
        QTest::newRow("named pipe, entry")
            << "pipe" << QStringList{"--coordinates", "in.fifo", "--entry", "1", "--print-view"}
            << seahorse;
        QTest::newRow("named pipe, listing")
            << "pipe" << QStringList{"--coordinates", "in.fifo", "--list"}
            << QByteArray("Whole set\nSeahorse\n\n");
        QTest::newRow("standard input, entry")
            << "stdin" << QStringList{"--coordinates", "/dev/stdin", "--entry", "1", "--print-view"}
            << seahorse;
        QTest::newRow("standard input, past the end")
            << "stdin" << QStringList{"--coordinates", "/dev/stdin", "--entry", "3", "--print-view"}
            << QByteArray();
    }

    void inputStreams() {
        QFETCH(QString, via);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QProcess writer;
        if (via == QLatin1String("pipe")) {
            QFile::remove(path("in.fifo"));
            QCOMPARE(::mkfifo(QFile::encodeName(path("in.fifo")).constData(), 0644), 0);
            // dd waits in its open until the renderer opens the pipe for reading.
            writer.setWorkingDirectory(dir_.path());
            writer.start(QStringLiteral("dd"), {"if=views.txt", "of=in.fifo", "status=none"});
            QVERIFY(writer.waitForStarted());
        }
        const Result r = run_with(args, via == QLatin1String("stdin") ? &kCoordinates : nullptr, {},
                                  Limit::None);
        if (writer.state() != QProcess::NotRunning && !writer.waitForFinished(10000)) {
            writer.kill();
            writer.waitForFinished();
        }
        QCOMPARE(r.exit_code, out.isEmpty() ? 1 : 0);
        QCOMPARE(r.out, out);
        if (out.isEmpty()) {
            QVERIFY2(r.err.contains("/dev/stdin: List index out of bounds (3)"), r.err.constData());
        } else {
            QCOMPARE(r.err, QByteArray());
        }
    }

    // The region and the picture need no temporary folder: --region is read from memory and a
    // new picture file is made beside its name.
    void noTemporaryFolderNeeded() {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir_.filePath(QStringLiteral("no/such/folder")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VORTELLE_RENDER_BIN),
                {"--region", "-2 -1 1 1", "--size", "8x6", "--quiet", "tmp.png"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(p.readAllStandardError().isEmpty(), "no message");
        QCOMPARE(QImage(path("tmp.png")).size(), QSize(8, 6));
    }

    // Output that cannot be written ends with status 1, whatever was asked for.
    void stdoutUnwritable_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("version") << QStringList{"--version"};
        QTest::newRow("print view") << QStringList{"--print-view"};
        QTest::newRow("listing") << QStringList{"--coordinates", "views.txt", "--list"};
    }

    void stdoutUnwritable() {
        QFETCH(QStringList, args);
        // A full device of the test's own, so no fault can harm the system's /dev/full.
        const QString full = path("full");
        if (!QFile::exists(full) &&
            ::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            QSKIP("device nodes cannot be made here");
        }
        const Result r = run_with(args, nullptr, full, Limit::None);
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("vortelle-render: standard output: Stream write error"),
                 r.err.constData());
    }

    // Too few threads or too little memory for what was asked: fewer threads with a warning, or
    // a clear refusal, never an abort.
    void systemLimits_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("err");
        // Threads are started as the work asks for them: a picture whose bands of 256 rows each
        // want every thread they can get, more than 2 GiB holds of 8 MiB stacks.
        QTest::newRow("threads beyond the address space")
            << int(Limit::AddressSpace2G)
            << QStringList{"--size",    "256x4096", "--region", "-0.75 0.1 -0.73 0.115",
                           "--threads", "1000"}
            << 0 << QByteArray("of 1000 threads; rendering with ");
        QTest::newRow("threads beyond the process limit")
            << int(Limit::OneProcessAsNobody) << QStringList{"--threads", "4"} << 0
            << QByteArray("warning: the system started only 1 of 4 threads; rendering with 1");
        // The render holds a few bands of rows, not the picture, so only a wide one on many
        // threads needs more than a small limit.
        QTest::newRow("picture beyond the address space")
            << int(Limit::AddressSpace32M) << QStringList{"--size", "65535x64", "--threads", "64"}
            << 1
            << QByteArray(
                   "not enough memory for a 65535x64 picture: it needs about 60 MiB, more "
                   "than the ");
    }

    void systemLimits() {
        QFETCH(int, limit);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, err);
        const auto kind = static_cast<Limit>(limit);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' runtimes reserve terabytes of address space and start threads of their
        // own before the program runs, so under these limits they fail before it can.
        if (kind != Limit::None) {
            QSKIP("the sanitizer runtimes cannot start under these limits");
        }
#endif
        if (kind == Limit::OneProcessAsNobody && ::geteuid() != 0) {
            QSKIP("needs root to run the renderer as an unprivileged user");
        }
        // A folder the unprivileged user may write to.
        QTemporaryDir folder(dir_.filePath(QStringLiteral("limit-XXXXXX")));
        QVERIFY(folder.isValid());
        QVERIFY(QFile::setPermissions(folder.path(),
                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                          QFileDevice::ExeOther | QFileDevice::ReadOwner |
                                          QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QStringList common{"--quiet", "--size", "64x48"};
        const Result r =
            run_with(common + args + QStringList{"limited.png"}, nullptr, {}, kind, folder.path());
        QCOMPARE(r.exit_code, code);
        QVERIFY2(r.err.contains(err), r.err.constData());
        const QString picture = folder.filePath(QStringLiteral("limited.png"));
        if (code != 0) {
            QVERIFY(!QFile::exists(picture));
            QVERIFY2(r.err.contains("address-space limit (ulimit -v) allows"), r.err.constData());
            return;
        }
        // The same picture as with one thread and no limit (the last --threads counts).
        const Result one = run_with(common + args + QStringList{"--threads", "1", "one.png"},
                                    nullptr, {}, Limit::None, folder.path());
        QCOMPARE(one.exit_code, 0);
        QCOMPARE(QImage(picture), QImage(folder.filePath(QStringLiteral("one.png"))));
    }

    // Pictures taller than one band, written band by band (BMP from the bottom, PNG from the
    // top), with a short band at the end; the whole set's mirror rows lie in different bands (a
    // new BMP file gets them painted once and written twice).
    // Each is compared with the window's session run in this process at the same size.
    void picturesInBands_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("region");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("via");  // "file", or "pipe": read from a named pipe
        const QString whole = QStringLiteral("-2.25 -1.25 0.75 1.25");
        const QString seahorse = QStringLiteral("-0.75 0.1 -0.73 0.115");
        QTest::newRow("narrow and tall, bmp") << "tall.bmp" << whole << 37 << 1031 << "file";
        QTest::newRow("narrow and tall, png") << "tall.png" << whole << 37 << 1031 << "file";
        QTest::newRow("wide, odd width, bmp") << "wide.bmp" << seahorse << 1001 << 531 << "file";
        QTest::newRow("wide, png") << "wide.png" << seahorse << 1000 << 300 << "file";
        QTest::newRow("tall, bmp into a pipe") << "tall.bmp" << whole << 37 << 1031 << "pipe";
        // About seven distinct imaginary parts over 1031 rows: runs of equal rows span bands.
        QTest::newRow("equal rows across bands, bmp")
            << "deep.bmp"
            << QStringLiteral(
                   "-0.74364388703716 0.13182590420531 -0.74364388703715 "
                   "0.1318259042053102")
            << 37 << 1031 << "file";
    }

    void picturesInBands() {
        QFETCH(QString, output);
        QFETCH(QString, region);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, via);
        QTemporaryDir folder(dir_.filePath(QStringLiteral("bands-XXXXXX")));
        QVERIFY(folder.isValid());
        const QString file = folder.filePath(output);
        const QStringList args{
            "--quiet", "--region", region, "--size", QStringLiteral("%1x%2").arg(width).arg(height),
            file};
        QByteArray bytes;
        if (via == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0644), 0);
            // Open before the renderer starts, as it refuses a pipe without a reader at once;
            // without waiting, as there is no writer yet.
            const int reader =
                ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            QProcess render;
            render.start(QStringLiteral(VORTELLE_RENDER_BIN), args);
            if (!render.waitForStarted()) {
                ::close(reader);
                QFAIL("the renderer did not start");
            }
            std::string got;
            const ReadEnd end = read_to_end(reader, &got, 60000, render.processId());
            ::close(reader);
            const bool finished = render.waitForFinished(60000);
            const QByteArray err = render.readAllStandardError();
            QVERIFY2(end == ReadEnd::End,
                     (QByteArray(read_end_name(end)) + ": " + err).constData());
            QVERIFY2(finished && render.exitCode() == 0, err.constData());
            bytes = QByteArray::fromStdString(got);
        } else {
            const Result r = run(args);
            QCOMPARE(r.exit_code, 0);
            QVERIFY2(r.err.isEmpty(), r.err.constData());
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        const bool bmp = output.endsWith(QLatin1String(".bmp"));
        if (bmp) {
            // Headers, then rows of three bytes a pixel padded to four: nothing more, nothing less.
            const qsizetype stride = (qsizetype(width) * 3 + 3) / 4 * 4;
            QCOMPARE(bytes.size(), 54 + stride * height);
        }
        const QImage picture = QImage::fromData(bytes, bmp ? "BMP" : "PNG");
        QCOMPARE(picture.size(), QSize(width, height));
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 session_picture(region.toLatin1().constData(), width, height));
    }

    // A file that fails part way: at its first bytes (a BMP's header), or once bands are being
    // written while others are rendered (a PNG's compressed rows). The render stops, the
    // failure is told, nothing hangs.
    void writeFailureStopsTheRender_data() {
        QTest::addColumn<QString>("output");
        QTest::newRow("bmp") << "full.bmp";
        QTest::newRow("png") << "full.png";
    }

    void writeFailureStopsTheRender() {
        QFETCH(QString, output);
        QTemporaryDir folder(dir_.filePath(QStringLiteral("full-XXXXXX")));
        QVERIFY(folder.isValid());
        const QByteArray node = QFile::encodeName(folder.filePath(output));
        // A full device of the test's own, so no fault can harm the system's /dev/full.
        if (::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            QSKIP("device nodes cannot be made here");
        }
        const Result r = run_with(
            {"--quiet", "--size", "1600x1200", "--region", "-2.25 -1.25 0.75 1.25", output},
            nullptr, {}, Limit::None, folder.path());
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("vortelle-render: " + output.toLatin1() +
                                ": Stream write error (No space left on device)"),
                 r.err.constData());
        QCOMPARE(kind_of(folder.filePath(output)), QStringLiteral("device"));
    }

    // A BMP file states its size in 32-bit fields: a picture that would not fit is refused
    // before anything is rendered or created, with the way out named.
    void bmpTooBigIsRefused_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("largest sides") << "65535x65535"
                                       << QByteArray(
                                              "a 65535x65535 picture is too big for a BMP file: "
                                              "it would take 12884705334 bytes, and the "
                                              "format's size fields hold at most 4294967295; "
                                              "write it as PNG instead");
        // 196608 bytes a row: 21845 rows fit, 21846 do not.
        QTest::newRow("one row past the limit")
            << "65535x21846"
            << QByteArray(
                   "a 65535x21846 picture is too big for a BMP file: it would take "
                   "4295098422 bytes");
    }

    void bmpTooBigIsRefused() {
        QFETCH(QString, size);
        QFETCH(QByteArray, err);
        const Result r = run({"--quiet", "--size", size, "big.bmp"});
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("vortelle-render: " + err), r.err.constData());
        QVERIFY(!QFile::exists(path("big.bmp")));
        QDir d(dir_.path());
        QVERIFY(d.entryList({QStringLiteral(".vortelle-*")}, QDir::Hidden | QDir::Files).isEmpty());
    }

    // On a terminal the render draws a bar on stderr, from empty to full, and ends its line;
    // --quiet draws nothing. Standard output goes elsewhere, so only stderr is on the terminal.
    void progressOnATerminal_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("bar") << false;
        QTest::newRow("quiet") << true;
    }

    void progressOnATerminal() {
        QFETCH(bool, quiet);
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        const QByteArray folder = QFile::encodeName(dir_.path());
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(side, STDERR_FILENO);
            ::close(terminal);
            if (::chdir(folder.constData()) != 0) {
                ::_exit(126);
            }
            const char* argv[] = {VORTELLE_RENDER_BIN,         "--size", "64x48", "tty.png",
                                  quiet ? "--quiet" : nullptr, nullptr};
            ::execv(VORTELLE_RENDER_BIN, const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(side);
        // Read until the last holder of the terminal's other side has gone (EIO).
        std::string shown;
        const ReadEnd end = read_to_end(terminal, &shown, 60000);
        ::close(terminal);
        const QByteArray seen = QByteArray::fromStdString(shown);
        int status = 0;
        const bool finished = wait_child(child, &status, end == ReadEnd::End ? 60000 : 0);
        QVERIFY2(end == ReadEnd::End, read_end_name(end));
        QVERIFY2(finished, "the renderer did not finish");
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QImage(path("tty.png")).size(), QSize(64, 48));
        if (quiet) {
            QCOMPARE(seen, QByteArray());
            return;
        }
        QVERIFY2(seen.startsWith("\r[" + QByteArray(40, ' ') + "]   0%"), seen.constData());
        QVERIFY2(seen.endsWith("\r[" + QByteArray(40, '#') + "] 100%\r\n"), seen.constData());
    }

    // The memory guard's estimate against what a render really holds: the resident peak of a
    // wide render on many threads, less that of a tiny one (the program, its libraries), stays
    // below 1.5 times the estimate, and the estimate is not more than 4 times that peak.
    void memoryEstimateAgainstTheMeasuredPeak() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers' shadow memory is no part of the renderer's");
#endif
        const int width = 65535;
        const int height = 64;
        const unsigned threads = 64;
        const qint64 baseline = peak_of({"--size", "8x8", "--threads", "1", "peak.png"});
        const qint64 measured = peak_of({"--size", QStringLiteral("%1x%2").arg(width).arg(height),
                                         "--threads", QString::number(threads), "peak.png"});
        QVERIFY(baseline > 0 && measured > 0);
        const auto estimate =
            static_cast<qint64>(vortelle::batch::band_render_bytes(width, height, threads));
        const qint64 held = measured - baseline;
        QVERIFY2(held <= estimate * 3 / 2 && estimate <= 4 * held,
                 qPrintable(QStringLiteral("estimate %1 bytes, measured peak %2 bytes over a "
                                           "baseline of %3")
                                .arg(estimate)
                                .arg(held)
                                .arg(baseline)));
    }

    // The deep engine's estimate, which the memory guard refuses by, covers the whole process's
    // peak: the engine's counts are not copied, and the program's own share is counted. At few
    // iterations the counts and the smooth values are nearly all of it.
    void deepMemoryEstimateCoversTheMeasuredPeak() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers' shadow memory is no part of the renderer's");
#endif
        const QByteArray location =
            "Re: -1.759817130804847813610825010561798238243999999999999999999800\n"
            "Im: -0.012593310799749865383746631843264858450340000000000000000000\n"
            "Zoom: 1.00e014\nIterations: 200\n";
        QVERIFY(test_support::write_file(path("v.kfr").toStdString(), location.toStdString()));
        const vortelle::Location loc = vortelle::read_location_file(path("v.kfr").toStdString());
        const int side = 2048;
        const unsigned threads = 2;
        const qint64 measured =
            peak_of({"--location", "v.kfr", "--size", QStringLiteral("%1x%1").arg(side),
                     "--threads", QString::number(threads), "peak.png"});
        QVERIFY(measured > 0);
        const vortelle::DeepView view =
            vortelle::DeepView::from_centre(loc.re, loc.im, loc.zoom, side, side);
        const auto estimate = static_cast<qint64>(vortelle::batch::deep_render_bytes(
            view, side, side, static_cast<std::uint32_t>(loc.iterations), threads));
        // Covered, and not by a wide margin either: the counts and the smooth values alone are
        // eight bytes a pixel.
        const qint64 pixels = qint64{side} * side;
        QVERIFY2(measured <= estimate && estimate <= measured + 4 * pixels,
                 qPrintable(QStringLiteral("estimate %1 bytes, measured peak %2 bytes")
                                .arg(estimate)
                                .arg(measured)));
    }

    // The renderer needs no display library: it links no Qt at all.
    void linksNoQt() {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {"-d", QStringLiteral(VORTELLE_RENDER_BIN)});
        if (!readelf.waitForStarted()) {
            QSKIP("readelf is not installed");
        }
        QVERIFY(readelf.waitForFinished(30000));
        QCOMPARE(readelf.exitCode(), 0);
        const QByteArray dynamic = readelf.readAllStandardOutput();
        QVERIFY2(dynamic.contains("(NEEDED)"), dynamic.constData());
        QVERIFY2(!dynamic.contains("libQt6"), dynamic.constData());
    }

    void helpListsEveryOption() {
        const Result r = run({"--help"});
        QCOMPARE(r.exit_code, 0);
        for (const char* option : {"--size WxH", "--region", "--coordinates FILE", "--entry N",
                                   "--list", "--scheme NAME", "--threads N", "--print-view",
                                   "--quiet", "--help", "--version", "OUTPUT"}) {
            QVERIFY2(r.out.contains(option), option);
        }
        QVERIFY(r.out.startsWith("Usage: vortelle-render [options] OUTPUT\n"));
    }

    void pictureEqualsTheWindowsBitmap_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < picture_cases().size(); ++i) {
            QTest::newRow(picture_cases()[i].name) << static_cast<int>(i);
        }
    }

    void pictureEqualsTheWindowsBitmap() {
        QFETCH(int, index);
        const PictureCase& c = picture_cases()[static_cast<std::size_t>(index)];
        const QImage& window = windows_.at(static_cast<std::size_t>(index));
        const QStringList size{"--size", QStringLiteral("%1x%2").arg(c.width).arg(c.height)};
        const QString output = QString::fromLatin1(c.output);

        const Result r = run(c.view + size + QStringList{"--scheme", c.scheme, "--quiet", output});
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());  // no progress bar when not a terminal
        const QImage picture(dir_.filePath(output));
        QCOMPARE(picture.size(), QSize(c.width, c.height));
        if (output.endsWith(QLatin1String(".bmp"))) {
            QFile bmp(dir_.filePath(output));
            QVERIFY(bmp.open(QIODevice::ReadOnly));
            const QByteArray header = bmp.read(30);
            QCOMPARE(header.left(2), QByteArray("BM"));
            QCOMPARE(static_cast<int>(static_cast<unsigned char>(header[28])), 24);  // bits
        }
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32), window);

        // One thread paints the same picture.
        const Result single =
            run(c.view + size + QStringList{"--scheme", c.scheme, "--threads", "1", "one.png"});
        QCOMPARE(single.exit_code, 0);
        QCOMPARE(QImage(path("one.png")).convertToFormat(QImage::Format_RGB32), window);
    }
};

QTEST_MAIN(BatchRenderTest)
#include "batch_render_test.moc"
