// vortelle-render, run as a separate process: options, errors and exit codes, and its picture
// against the window's bitmap at the same size.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/platform/image_convert.h"
#include "core/saved_views.h"
#include "core/numtext.h"
#include "main_window_support.h"
#include "core/bitmap.h"
#include "core/textfile.h"

using test_support::view;
using vortelle::Extended;

namespace {

struct Result {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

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
            windows_.push_back(
                vortelle::platform::to_image(*view().fractal_bitmap).convertToFormat(QImage::Format_RGB32));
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
        row("entry not a number") << QStringList{"--coordinates", "views.txt", "--entry", "one",
                                                 "a.png"}
                                  << 2 << QByteArray()
                                  << QByteArray("'one' is not a valid integer value");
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
        row("default view") << QStringList{"--print-view"} << 0
                            << QByteArray(
                                   "-4.00000000000000E+0000 -3.00000000000000E+0000  "
                                   "4.00000000000000E+0000  3.00000000000000E+0000\n")
                            << QByteArray();
        row("zero region printed")
            << QStringList{"--region", "\t1\r\n1  1e0 .1E1 ignored", "--print-view"} << 0
            << QByteArray(
                   " 1.00000000000000E+0000  1.00000000000000E+0000  "
                   "1.00000000000000E+0000  1.00000000000000E+0000\n")
            << QByteArray();
        row("missing numbers read as 0") << QStringList{"--region=0.75 -2", "--print-view"} << 0
                                         << QByteArray(
                                                " 7.50000000000000E-0001 -2.00000000000000E+0000  "
                                                "0.00000000000000E+0000  0.00000000000000E+0000\n")
                                         << QByteArray();
        row("entry 1") << QStringList{"--coordinates", "views.txt", "--entry", "1", "--print-view"}
                       << 0
                       << QByteArray(
                              "-7.50000000000000E-0001  1.00000000000000E-0001 "
                              "-7.30000000000000E-0001  1.15000000000000E-0001\n")
                       << QByteArray();
        row("list") << QStringList{"--coordinates", "views.txt", "--list"} << 0
                    << QByteArray("Whole set\nSeahorse\n\n") << QByteArray();
        // Errors with the window's texts, status 1.
        row("decimal comma") << QStringList{"--region", "1,5 0 2 1", "--print-view"} << 1
                             << QByteArray() << QByteArray("Invalid numeric input");
        row("no such file") << QStringList{"--coordinates", "nothing.txt", "--print-view"} << 1
                            << QByteArray() << QByteArray("nothing.txt: File not found");
        row("list of no file") << QStringList{"--coordinates", "nothing.txt", "--list"} << 1
                               << QByteArray() << QByteArray("File not found");
        row("entry past the end") << QStringList{"--coordinates", "views.txt", "--entry", "3",
                                                 "--print-view"}
                                  << 1 << QByteArray()
                                  << QByteArray("List index out of bounds (3)");
        row("negative entry") << QStringList{"--coordinates", "views.txt", "--entry", "-1", "a.png"}
                              << 1 << QByteArray() << QByteArray("List index out of bounds (-1)");
        row("zero width") << QStringList{"--region", "1 0 1 1", "zero.png"} << 1 << QByteArray()
                          << QByteArray("zero width");
        row("zero height") << QStringList{"--region", "0 1 1 1", "zero.png"} << 1 << QByteArray()
                           << QByteArray("zero height");
        row("unwritable") << QStringList{"--size", "4x4", "no/such/folder/a.png"} << 1
                          << QByteArray() << QByteArray("Cannot create file no/such/folder/a.png");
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
        QVERIFY2(r.err.contains(err), r.err.constData());
        if (code == 2) {
            QVERIFY(r.err.contains("Try 'vortelle-render --help' for more information."));
        }
        if (code != 0) {
            QVERIFY(!QFile::exists(path("zero.png")));
        }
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
