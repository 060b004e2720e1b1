// vortelle-render, run as a separate process: options, errors and exit codes, and its picture
// against the window's bitmap at the same size.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "io/coordinates.h"
#include "io/numtext.h"
#include "main_window_support.h"
#include "platform/bitmap.h"
#include "platform/textfile.h"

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
    std::unique_ptr<TFractForm> form_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QFile f(path("views.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(kCoordinates), kCoordinates.size());
    }
    void cleanupTestCase() { form_.reset(); }

    void exitCodesAndMessages_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");  // the whole of stdout, or "*" for anything
        QTest::addColumn<QByteArray>("err");  // a part of stderr

        const QByteArray usage = "Usage: vortelle-render [options] OUTPUT";
        const QByteArray any = "*";
        auto row = [](const char* name) { return QTest::newRow(name); };
        // Bad usage: a short usage line, status 2.
        row("no output") << QStringList{} << 2 << QByteArray() << usage;
        row("size without x") << QStringList{"--size", "10", "a.png"} << 2 << QByteArray()
                              << QByteArray("invalid size '10'");
        row("size zero") << QStringList{"--size=0x10", "a.png"} << 2 << QByteArray() << usage;
        row("size too big") << QStringList{"--size", "65536x1", "a.png"} << 2 << QByteArray()
                            << usage;
        row("size signed") << QStringList{"--size", "+5x5", "a.png"} << 2 << QByteArray()
                           << usage;
        row("unknown scheme") << QStringList{"--scheme", "sepia", "a.png"} << 2 << QByteArray()
                              << QByteArray("unknown scheme 'sepia'");
        row("zero threads") << QStringList{"--threads", "0", "a.png"} << 2 << QByteArray()
                            << usage;
        row("entry not a number")
            << QStringList{"--coordinates", "views.txt", "--entry", "one", "a.png"} << 2
            << QByteArray() << QByteArray("'one' is not a valid integer value");
        row("entry without file") << QStringList{"--entry", "1", "a.png"} << 2 << QByteArray()
                                  << QByteArray("--entry needs --coordinates FILE");
        row("list without file") << QStringList{"--list"} << 2 << QByteArray()
                                 << QByteArray("--list needs --coordinates FILE");
        row("region and file") << QStringList{"--region", "0 0 1 1", "--coordinates", "v",
                                              "a.png"}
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
            << QByteArray("-4.00000000000000E+0000 -3.00000000000000E+0000  "
                          "4.00000000000000E+0000  3.00000000000000E+0000\n")
            << QByteArray();
        row("zero region printed")
            << QStringList{"--region", "\t1\r\n1  1e0 .1E1 ignored", "--print-view"} << 0
            << QByteArray(" 1.00000000000000E+0000  1.00000000000000E+0000  "
                          "1.00000000000000E+0000  1.00000000000000E+0000\n")
            << QByteArray();
        row("missing numbers read as 0")
            << QStringList{"--region=0.75 -2", "--print-view"} << 0
            << QByteArray(" 7.50000000000000E-0001 -2.00000000000000E+0000  "
                          "0.00000000000000E+0000  0.00000000000000E+0000\n")
            << QByteArray();
        row("entry 1") << QStringList{"--coordinates", "views.txt", "--entry", "1",
                                      "--print-view"}
                       << 0
                       << QByteArray("-7.50000000000000E-0001  1.00000000000000E-0001 "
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
        row("entry past the end")
            << QStringList{"--coordinates", "views.txt", "--entry", "3", "--print-view"} << 1
            << QByteArray() << QByteArray("List index out of bounds (3)");
        row("negative entry")
            << QStringList{"--coordinates", "views.txt", "--entry", "-1", "a.png"} << 1
            << QByteArray() << QByteArray("List index out of bounds (-1)");
        row("zero width") << QStringList{"--region", "1 0 1 1", "zero.png"} << 1 << QByteArray()
                          << QByteArray("zero width");
        row("zero height") << QStringList{"--region", "0 1 1 1", "zero.png"} << 1
                           << QByteArray() << QByteArray("zero height");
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
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("view");  // region options
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("output");
        QTest::newRow("default view, png") << 97 << 61 << QStringList{} << "double-rainbow"
                                           << "a.png";
        QTest::newRow("whole set, bmp")
            << 120 << 90 << QStringList{"--region", "-2.25 -1.25 0.75 1.25"} << "plasma"
            << "b.bmp";
        QTest::newRow("saved entry, upside down")
            << 64 << 47 << QStringList{"--region", "0.75 1.25 -2.25 -1.25"} << "rainbow"
            << "c.png";
        QTest::newRow("seahorse from the file")
            << 81 << 65 << QStringList{"--coordinates", "views.txt", "--entry", "1"}
            << "fire-and-ice"
            << "d.png";
    }

    void pictureEqualsTheWindowsBitmap() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QStringList, view);
        QFETCH(QString, scheme);
        QFETCH(QString, output);
        if (!form_) {
            form_ = test_support::open_main_window(width, height);
            QVERIFY(form_);
        }
        form_->SetClientWidth(width);
        form_->SetClientHeight(height);
        QTRY_VERIFY(form_->ClientWidth() == width && form_->ClientHeight() == height);
        QVERIFY(test_support::wait_idle());

        // The same view in the window: the batch's --print-view gives it in the file's form,
        // which the window's own reader takes back.
        Result printed = run(view + QStringList{"--print-view"});
        QCOMPARE(printed.exit_code, 0);
        QFile numbers(path("numbers.txt"));
        QVERIFY(numbers.open(QIODevice::WriteOnly));
        numbers.write(printed.out);
        numbers.close();
        form_->stop_fractal();
        vortelle::TextFile f = vortelle::TextFile::open_read(path("numbers.txt").toStdString());
        vortelle::read_four_bounds(f, [](int n, long double v) {
            Extended* const bound[] = {&fract::x_min, &fract::y_min, &fract::x_max, &fract::y_max};
            *bound[n] = v;
        });
        const struct {
            const char* name;
            vortelle::ColorScheme scheme;
        } schemes[] = {{"double-rainbow", vortelle::ColorScheme::DoubleRainbow},
                       {"fire-and-ice", vortelle::ColorScheme::FireAndIce},
                       {"plasma", vortelle::ColorScheme::Plasma},
                       {"rainbow", vortelle::ColorScheme::Rainbow}};
        for (const auto& s : schemes) {
            if (scheme == QLatin1String(s.name)) {
                vortelle::apply_color_scheme(s.scheme, fract::colors, fract::max_iterations);
            }
        }
        form_->compute_fractal();
        QVERIFY(test_support::wait_idle());
        const QImage window = fract::fractal_bitmap->to_image();

        const Result r = run(view + QStringList{"--size", QStringLiteral("%1x%2").arg(width).arg(height),
                                                "--scheme", scheme, "--quiet", output});
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());  // no progress bar when not a terminal
        const QImage picture(dir_.filePath(output));
        QCOMPARE(picture.size(), QSize(width, height));
        if (output.endsWith(QLatin1String(".bmp"))) {
            QCOMPARE(picture.depth(), 32);  // read back as RGB32; stored below as 24-bit
            QFile bmp(dir_.filePath(output));
            QVERIFY(bmp.open(QIODevice::ReadOnly));
            const QByteArray header = bmp.read(30);
            QCOMPARE(header.left(2), QByteArray("BM"));
            QCOMPARE(static_cast<int>(static_cast<unsigned char>(header[28])), 24);
        }
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 window.convertToFormat(QImage::Format_RGB32));

        // One thread paints the same picture.
        const Result single = run(view + QStringList{"--size", QStringLiteral("%1x%2").arg(width).arg(height),
                                                     "--scheme", scheme, "--threads", "1", "one.png"});
        QCOMPARE(single.exit_code, 0);
        QCOMPARE(QImage(path("one.png")).convertToFormat(QImage::Format_RGB32),
                 window.convertToFormat(QImage::Format_RGB32));
    }
};

QTEST_MAIN(BatchRenderTest)
#include "batch_render_test.moc"
