// Faults through the real file system and real misbehaving programs: each gives its documented
// message and no existing data is lost.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/load_coor_form.h"
#include "gui/save_coor_form.h"
#include "gui/platform/wallpaper.h"
#include "main_window_support.h"
#include "core/errors.h"

using namespace test_support;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

void write_script(const QString& path, const QByteArray& body) {
    write_all(path, "#!/bin/sh\n" + body + "\n");
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
}

const QByteArray kEntry =
    "Whole set\r\n-4.00000000000000E+0000 -3.00000000000000E+0000  4.00000000000000E+0000  "
    "3.00000000000000E+0000\r\n";

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString old_cwd_;
    std::unique_ptr<TFractForm> form_;

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        old_cwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
        form_ = open_main_window(40, 30);
        QVERIFY(form_);
    }

    void cleanup() {
        form_.reset();
        QDir::setCurrent(old_cwd_);
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
    }

    void savingToABrokenCoordinatesFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing"
                                 << "File not found.";
        QTest::newRow("folder in its place") << "folder"
                                             << "File access denied.";
        QTest::newRow("disk full") << "full"
                                   << "Disk full.";
        QTest::newRow("read-only") << "readonly"
                                   << "File access denied.";
    }

    void savingToABrokenCoordinatesFile() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const QString file = dir_.filePath("coordinates.txt");
        if (fault == "folder") {
            QVERIFY(QDir(dir_.path()).mkdir("coordinates.txt"));
        } else if (fault == "full") {
            if (!QFile::exists("/dev/full")) {
                QSKIP("this system has no /dev/full");
            }
            QVERIFY(QFile::link("/dev/full", file));
        } else if (fault == "readonly") {
            if (geteuid() == 0) {
                QSKIP("root may write a read-only file");
            }
            write_all(file, kEntry);
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        }
        ErrorCollector errors;
        SaveCoorForm->NameBox->setText("kept");
        SaveCoorForm->SaveButton->click();
        QCOMPARE(errors.messages, QStringList{message});
        if (fault == "missing") {
            QVERIFY(!QFile::exists(file));  // nothing is created
        }
        if (fault == "readonly") {
            QCOMPARE(read_all(file), kEntry);
        }
        QCOMPARE(SaveCoorForm->NameBox->text(), QStringLiteral("kept"));
    }

    void listingABrokenCoordinatesFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing"
                                 << "File not found.";
        QTest::newRow("folder in its place") << "folder"
                                             << "File access denied.";
    }

    void listingABrokenCoordinatesFile() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        if (fault == "folder") {
            QVERIFY(QDir(dir_.path()).mkdir("coordinates.txt"));
        }
        ErrorCollector errors;
        LoadCoorForm->ListBox1->addItem("stale");
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        QCOMPARE(errors.messages, QStringList{message});
        QCOMPARE(LoadCoorForm->ListBox1->count(), 0);
    }

    void entryTruncatedInItsNumbersLine() {
        // Cut in the middle of the last entry: the missing bound reads as 0 and the earlier
        // entry is untouched.
        const QByteArray bytes = kEntry + "Cut\r\n-1.00000000000000E+0000 -2.0000";
        write_all(dir_.filePath("coordinates.txt"), bytes);
        ErrorCollector errors;
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        QCOMPARE(LoadCoorForm->ListBox1->count(), 2);
        LoadCoorForm->ListBox1->setCurrentRow(1);
        vortelle::platform::run_guarded([] { LoadCoorForm->ListBox1Click(); });
        QCOMPARE(LoadCoorForm->ListBox2->count(), 4);
        QVERIFY(LoadCoorForm->ListBox2->item(1)->text().startsWith("Ymin: -2"));
        QVERIFY(LoadCoorForm->ListBox2->item(2)->text().endsWith("0.000000000000000000"));
        QVERIFY(errors.messages.isEmpty());
        // Its region (x from -1 to 0, y from -2 to 0) loads and renders exactly.
        vortelle::platform::run_guarded([] { LoadCoorForm->ListBox1DblClick(); });
        QVERIFY(errors.messages.isEmpty());
        QCOMPARE(view().x_min, vortelle::Extended{-1});
        QCOMPARE(view().x_max, vortelle::Extended{0});
        QVERIFY(wait_idle());
        QCOMPARE(first_difference(bitmap_pixels(), reference_picture(40, 30)), -1L);
        QCOMPARE(read_all(dir_.filePath("coordinates.txt")), bytes);
    }

    void wallpaperProgramsThatMisbehave_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing from PATH") << QByteArray() << "could not be started";
        QTest::newRow("exits non-zero")
            << QByteArray("echo 'No such schema' >&2; exit 3") << "exit code 3";
        QTest::newRow("hangs") << QByteArray("exec /bin/sleep 30") << "did not finish in time";
    }

    void wallpaperProgramsThatMisbehave() {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        const QString bin = dir_.filePath("bin");
        QVERIFY(QDir().mkpath(bin));
        if (!script.isEmpty()) {
            write_script(bin + "/gsettings", script);
        }
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", bin.toLocal8Bit());
        vortelle::DesktopAccess access;
        // A short time limit, so the hanging program is cut off quickly.
        access.run = [](const QString& program, const QStringList& args) {
            return vortelle::run_program(program, args, 500);
        };
        access.env = [](const QString& name) {
            return name == "XDG_CURRENT_DESKTOP" ? QStringLiteral("GNOME") : QString();
        };
        write_all(dir_.filePath("vortelle_wallpaper"), "BM");
        QString message;
        QElapsedTimer clock;
        clock.start();
        try {
            vortelle::set_wallpaper("vortelle_wallpaper", access);
        } catch (const vortelle::VortelleError& e) {
            message = QString::fromUtf8(e.what());
        }
        qputenv("PATH", old_path);
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY2(message.contains("gsettings"), qPrintable(message));  // names what was tried
        QVERIFY(clock.elapsed() < 20000);  // the hanging program did not hold the command
    }

    void wallpaperWithoutAnyDesktop() {
        // No desktop named and no X11 display: the file is written, and the user is told that no
        // way to set it applies.
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        const QByteArray session = qgetenv("DESKTOP_SESSION");
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("DISPLAY");
        ErrorCollector errors;
        form_->SetAsWallpaper1->trigger();
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        qputenv("DESKTOP_SESSION", session);
        qputenv("DISPLAY", display);
        QCOMPARE(errors.messages.size(), 1);
        QVERIFY2(errors.messages[0].contains("XDG_CURRENT_DESKTOP"),
                 qPrintable(errors.messages[0]));
        QVERIFY(read_all(dir_.filePath("vortelle_wallpaper")).startsWith("BM"));
    }
};

QTEST_MAIN(FaultsTest)
#include "faults_test.moc"
