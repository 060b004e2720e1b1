// "Save As Bitmap" and the BMP file it writes; the current folder that the save dialog sets.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "app/startup.h"
#include "core/files/saved_views.h"
#include "gui/fract_form.h"
#include "gui/fract_thread.h"
#include "gui/platform/application.h"
#include "gui/platform/image_convert.h"
#include "main_window_support.h"
#include "output_targets.h"
#include "test_support_qt.h"

using vortelle::TColor;

using test_support::read_file;
using test_support::view;
using test_support::wait_idle;

namespace {

// A picture where every pixel and every channel differs from its neighbours.
TColor pattern(int x, int y, int seed) {
    const auto r = static_cast<TColor>((x * 37 + y * 11 + seed) & 0xFF);
    const auto g = static_cast<TColor>((x * 5 + y * 73 + 2 * seed) & 0xFF);
    const auto b = static_cast<TColor>((x * 101 + y * 3 + 3 * seed) & 0xFF);
    return r | (g << 8) | (b << 16);
}

// Stops the first render and gives the bitmap a known size and picture.
void paint_bitmap(TFractForm& form, int w, int h, int seed = 0) {
    form.stop_fractal();
    view().fractal_bitmap->set_width(w);
    view().fractal_bitmap->set_height(h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            view().fractal_bitmap->set_pixel(x, y, pattern(x, y, seed));
        }
    }
}

std::uint32_t u32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    }
    return v;
}

std::uint16_t u16(const QByteArray& b, int at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

// Checks that the file is a 24-bit BI_RGB BMP of exactly the bitmap's size and pixels.
void verify_bmp_of_bitmap(const QString& path) {
    const QByteArray b = read_file(path);
    const int w = view().fractal_bitmap->width();
    const int h = view().fractal_bitmap->height();
    const int row = (w * 3 + 3) / 4 * 4;
    QVERIFY2(b.size() >= 54, qPrintable(path));
    QCOMPARE(b.left(2), QByteArray("BM"));
    QCOMPARE(u32(b, 2), std::uint32_t(b.size()));
    QCOMPARE(b.size(), 54 + row * h);
    QCOMPARE(u32(b, 6), 0u);  // reserved
    QCOMPARE(u32(b, 10), 54u);
    QCOMPARE(u32(b, 14), 40u);
    QCOMPARE(u32(b, 18), std::uint32_t(w));
    QCOMPARE(u32(b, 22), std::uint32_t(h));  // positive: bottom-up
    QCOMPARE(u16(b, 26), std::uint16_t(1));
    QCOMPARE(u16(b, 28), std::uint16_t(24));
    QCOMPARE(u32(b, 30), 0u);  // BI_RGB
    QCOMPARE(u32(b, 34), std::uint32_t(row * h));
    QCOMPARE(u32(b, 46), 0u);  // no colour table
    for (int fy = 0; fy < h; ++fy) {
        const int y = h - 1 - fy;
        const int base = 54 + fy * row;
        for (int x = 0; x < w; ++x) {
            const TColor c = view().fractal_bitmap->pixel(x, y);
            const int at = base + 3 * x;
            QCOMPARE(static_cast<std::uint8_t>(b[at]), std::uint8_t((c >> 16) & 0xFF));
            QCOMPARE(static_cast<std::uint8_t>(b[at + 1]), std::uint8_t((c >> 8) & 0xFF));
            QCOMPARE(static_cast<std::uint8_t>(b[at + 2]), std::uint8_t(c & 0xFF));
        }
        for (int pad = 3 * w; pad < row; ++pad) {
            QCOMPARE(b[base + pad], '\0');
        }
    }
}

// Waits for the next modal dialog and hands it to `act`; a nested box (an overwrite question)
// would hang the test, so it is recorded and closed.
void on_next_modal(std::function<void(QFileDialog*)> act, QString* unexpected) {
    QTimer::singleShot(0, [act = std::move(act), unexpected] {
        QFileDialog* dialog = nullptr;
        QElapsedTimer t;
        t.start();
        while (dialog == nullptr && t.elapsed() < 10000) {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        }
        if (dialog == nullptr) {
            *unexpected = QStringLiteral("no file dialog appeared");
            return;
        }
        QTimer::singleShot(0, [unexpected, dialog] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                *unexpected = box->text();
                box->reject();
                dialog->reject();
            }
        });
        act(dialog);
    });
}

}  // namespace

class ExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    std::optional<test_support::CurrentFolder> current_folder_;
    std::optional<test_support::EnvGuard> env_;
    QStringList errors_;
    std::atomic<bool> release_{false};

  private slots:
    void init() {
        QVERIFY(tmp_.isValid());
        current_folder_.emplace(test_support::local_path(tmp_.path()));
        QVERIFY(current_folder_->entered());
        errors_.clear();
        vortelle::platform::set_error_sink([this](const QString& m) { errors_ << m; });
        // No desktop: "Set As Wallpaper" fails after writing its file, reproducibly.
        env_.emplace();
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DISPLAY", "WAYLAND_DISPLAY"}) {
            env_->unset(name);
        }
    }

    void cleanup() {
        release_ = true;
        vortelle::platform::set_error_sink({});
        env_.reset();
        current_folder_.reset();
        QDir(tmp_.path()).removeRecursively();
        QDir().mkpath(tmp_.path());
    }

    void fileLayout_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("one pixel") << 1 << 1;
        QTest::newRow("odd width, padded rows") << 7 << 5;
        QTest::newRow("width 2, two bytes of padding") << 2 << 3;
        QTest::newRow("width multiple of four, no padding") << 8 << 3;
        QTest::newRow("window size") << 280 << 190;
    }

    void fileLayout() {
        QFETCH(int, w);
        QFETCH(int, h);
        auto form = create_application_windows();
        paint_bitmap(*form, w, h);
        const QString path = tmp_.filePath(QStringLiteral("picture.bmp"));
        form->save_file_chooser = [&] { return path; };
        form->Save->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        verify_bmp_of_bitmap(path);
        // An independent reader agrees.
        const QImage read_back(path);
        QCOMPARE(read_back.size(), QSize(w, h));
        QCOMPARE(read_back.convertToFormat(QImage::Format_RGB32),
                 vortelle::platform::to_image(*view().fractal_bitmap));
    }

    void cancelWritesNothing() {
        auto form = create_application_windows();
        paint_bitmap(*form, 5, 4);
        form->save_file_chooser = [] { return QString(); };
        form->Save->trigger();
        QVERIFY(errors_.isEmpty());
        QCOMPARE(QDir::currentPath(), QDir(tmp_.path()).canonicalPath());
        QVERIFY(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // The real dialog: its settings, the suffix it adds, the name it remembers, and no question
    // before it replaces a file.
    void saveDialog() {
        auto form = create_application_windows();
        paint_bitmap(*form, 6, 3, 1);
        QString unexpected;
        QString seen_dir;
        QStringList seen_filters;
        bool seen_save_mode = false;
        bool seen_no_question = false;
        on_next_modal(
            [&](QFileDialog* d) {
                seen_filters = d->nameFilters();
                seen_save_mode = d->acceptMode() == QFileDialog::AcceptSave;
                seen_no_question = d->testOption(QFileDialog::DontConfirmOverwrite);
                seen_dir = d->directory().canonicalPath();
                d->selectFile(QStringLiteral("first"));
                static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, as OK does
            },
            &unexpected);
        form->SaveClick();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
        QCOMPARE(seen_filters, (QStringList{QStringLiteral("BitMap (*.bmp)"),
                                            QStringLiteral("PNG image (*.png)")}));
        QVERIFY(seen_save_mode);
        QVERIFY(seen_no_question);
        QCOMPARE(seen_dir, QDir(tmp_.path()).canonicalPath());
        const QString first = tmp_.filePath(QStringLiteral("first.bmp"));
        verify_bmp_of_bitmap(first);

        // Second time: the dialog offers the last name; accepting it replaces the file.
        paint_bitmap(*form, 6, 3, 2);
        QString offered;
        on_next_modal(
            [&](QFileDialog* d) {
                const QStringList sel = d->selectedFiles();
                offered = sel.isEmpty() ? QString() : QFileInfo(sel.first()).fileName();
                static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, as OK does
            },
            &unexpected);
        form->SaveClick();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
        QCOMPARE(offered, QStringLiteral("first.bmp"));
        verify_bmp_of_bitmap(first);

        // Cancel in the real dialog writes nothing.
        QVERIFY(QFile::remove(first));
        on_next_modal([](QFileDialog* d) { d->reject(); }, &unexpected);
        form->SaveClick();
        QVERIFY(!QFile::exists(first));
        QVERIFY(errors_.isEmpty());
    }

    // PNG beside BMP: the chosen filter, or the extension typed, decides the format.
    void savePng_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("png filter, bare name") << "PNG image (*.png)"
                                               << "pic"
                                               << "pic.png" << QByteArray("\x89PNG");
        QTest::newRow("bmp filter, .png typed") << "BitMap (*.bmp)"
                                                << "typed.png"
                                                << "typed.png" << QByteArray("\x89PNG");
        QTest::newRow("png filter, .bmp typed") << "PNG image (*.png)"
                                                << "other.bmp"
                                                << "other.bmp" << QByteArray("BM");
    }

    void savePng() {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        auto form = create_application_windows();
        QVERIFY(wait_idle());
        paint_bitmap(*form, 5, 4, 3);
        QString unexpected;
        on_next_modal(
            [&](QFileDialog* d) {
                d->selectNameFilter(filter);
                d->selectFile(typed);
                static_cast<QDialog*>(d)->accept();
            },
            &unexpected);
        form->SaveClick();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
        QVERIFY(errors_.isEmpty());
        const QString path = tmp_.filePath(written);
        const QByteArray bytes = read_file(path);
        QCOMPARE(bytes.left(magic.size()), magic);
        QImage read_back;
        QVERIFY(read_back.loadFromData(bytes));
        QCOMPARE(read_back.convertToFormat(QImage::Format_RGB32),
                 vortelle::platform::to_image(*view().fractal_bitmap));
        QCOMPARE(QDir(tmp_.path()).entryList(QDir::Files), QStringList{written});
    }

    // The chosen folder becomes the current one: the wallpaper file and coordinates.txt follow.
    void chosenFolderBecomesCurrent() {
        const QDir top(tmp_.path());
        QVERIFY(top.mkdir(QStringLiteral("pictures")));
        const QString pictures = top.filePath(QStringLiteral("pictures"));
        const auto write_views = [](const QString& path, const QByteArray& name) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name +
                    "\r\n 1.00000000000000E+0000 1.00000000000000E+0000 "
                    " 2.00000000000000E+0000  2.00000000000000E+0000\r\n");
        };
        write_views(top.filePath(QStringLiteral("coordinates.txt")), "top view");
        write_views(pictures + QStringLiteral("/coordinates.txt"), "pictures view");
        QCOMPARE(vortelle::list_entry_names(vortelle::kCoordinatesFile),
                 std::vector<std::string>{"top view"});

        auto form = create_application_windows();
        paint_bitmap(*form, 9, 4);
        form->save_file_chooser = [&] { return pictures + QStringLiteral("/a.bmp"); };
        form->Save->trigger();
        QVERIFY(errors_.isEmpty());
        QCOMPARE(QDir::currentPath(), QDir(pictures).canonicalPath());
        QCOMPARE(vortelle::list_entry_names(vortelle::kCoordinatesFile),
                 std::vector<std::string>{"pictures view"});

        form->SetAsWallpaper1->trigger();
        verify_bmp_of_bitmap(pictures + QStringLiteral("/vortelle_wallpaper"));
        QVERIFY(!QFile::exists(top.filePath(QStringLiteral("vortelle_wallpaper"))));
        // Without a desktop the command says so rather than pretending.
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_[0].startsWith(QStringLiteral("Cannot set the wallpaper")),
                 qPrintable(errors_[0]));
    }

    void cannotCreate_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such folder")
            << QStringLiteral("missing/x.bmp")
            << QStringLiteral("Cannot create file %1 (No such file or directory)");
        QTest::newRow("a folder of that name")
            << QStringLiteral("folder.bmp")
            << QStringLiteral("Cannot create file %1 (Is a directory)");
        QTest::newRow("a file where the folder should be")
            << QStringLiteral("plain/x.bmp")
            << QStringLiteral("Cannot create file %1 (Not a directory)");
        QTest::newRow("disk full")
            << QStringLiteral("/dev/full")
            << QStringLiteral("%1: Stream write error (No space left on device)");
    }

    void cannotCreate() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        if (name.startsWith(QLatin1String("/dev/")) && !QFile::exists(name)) {
            QSKIP("this system has no /dev/full");
        }
        QVERIFY(QDir(tmp_.path()).mkdir(QStringLiteral("folder.bmp")));
        QFile plain(tmp_.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString path = QDir(tmp_.path()).absoluteFilePath(name);
        auto form = create_application_windows();
        paint_bitmap(*form, 50, 40);
        form->save_file_chooser = [&] { return path; };
        form->Save->trigger();
        QCOMPARE(errors_, QStringList{message.contains("%1") ? message.arg(path) : message});
        QVERIFY(QFileInfo(tmp_.filePath(QStringLiteral("folder.bmp"))).isDir());
        // The device is still a device: nothing was renamed over it.
        if (name == QLatin1String("/dev/full")) {
            QVERIFY(!QFileInfo(name).isFile());
        }
    }

    // Refused before anything is written, with the file and the real cause named: a link that
    // another user planted where the wallpaper file goes (the kernel would not follow it either),
    // a file that the sticky bit keeps from being replaced, a folder that takes no new file.
    // Whatever the names stand for keeps its bytes.
    void refusedBeforeWriting_data() {
        QTest::addColumn<bool>("wallpaper");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");  // %1: the name, %2: the folder
        QTest::newRow("Set As Wallpaper, link planted by another user")
            << true << "planted"
            << QStringLiteral(
                   "Cannot create file %1: the symlink %1 belongs to another user in the shared "
                   "folder %2, so it is not followed (Permission denied)");
        QTest::newRow("Save As Bitmap, link planted by another user")
            << false << "planted"
            << QStringLiteral(
                   "Cannot create file %1: the symlink %1 belongs to another user in the shared "
                   "folder %2, so it is not followed (Permission denied)");
        QTest::newRow("Save As Bitmap, another user's file in a sticky folder")
            << false << "sticky"
            << QStringLiteral(
                   "Cannot create file %1: it belongs to another user, and its folder %2 has the "
                   "sticky bit set, so only the file's owner or the folder's owner may replace it "
                   "(Operation not permitted)");
        QTest::newRow("Set As Wallpaper, writable file in a folder that takes no new file")
            << true << "read-only folder"
            << QStringLiteral(
                   "Cannot create file %1: the folder %2 does not allow a new file to be created, "
                   "and every file is written as a new file that then replaces the old one "
                   "(Permission denied)");
    }

    void refusedBeforeWriting() {
        QFETCH(bool, wallpaper);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        if (::geteuid() != 0) {
            QSKIP("needs root to act as another user");
        }
        const QString folder = QDir(tmp_.path()).canonicalPath();
        const QByteArray shared = QFile::encodeName(folder);
        QCOMPARE(
            ::chmod(shared.constData(), setup == QLatin1String("read-only folder") ? 0755 : 01777),
            0);
        const QString name = wallpaper ? QStringLiteral("vortelle_wallpaper")
                                       : folder + QStringLiteral("/picture.bmp");
        const QString file = folder + QLatin1Char('/') + QFileInfo(name).fileName();
        // The file that must keep its bytes: behind the link, in a folder of the user's own.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("own")));
        const QString old =
            setup == QLatin1String("planted") ? folder + QStringLiteral("/own/victim") : file;
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        QVERIFY(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther));
        if (setup == QLatin1String("planted")) {
            QCOMPARE(
                ::symlink(QFile::encodeName(old).constData(), QFile::encodeName(file).constData()),
                0);
            QCOMPARE(::lchown(QFile::encodeName(file).constData(), 65534, 65534), 0);
        }
        auto form = create_application_windows();
        paint_bitmap(*form, 9, 7);
        form->save_file_chooser = [&] { return name; };
        {
            // The planted link is refused to whoever follows it, root too; the rest are refusals
            // that root is not subject to, so the window acts as an unprivileged user.
            struct ActingUser {
                bool changed;
                explicit ActingUser(bool other) : changed(other && ::seteuid(65534) == 0) {}
                ~ActingUser() {
                    if (changed) {
                        [[maybe_unused]] const int back = ::seteuid(0);
                    }
                }
            } user(setup != QLatin1String("planted"));
            QCOMPARE(user.changed, setup != QLatin1String("planted"));
            if (wallpaper) {
                form->SetAsWallpaper1->trigger();
            } else {
                form->Save->trigger();
            }
        }
        QCOMPARE(errors_, QStringList{message.arg(name, folder)});
        QCOMPARE(read_file(old), QByteArray("keep"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                        QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("own"), QFileInfo(name).fileName()}));
    }

    // A write that fails part way (the file size limit stands in for a full disk) is reported,
    // and the file of that name keeps its old content; no temporary file is left behind.
    void failedWriteKeepsOldFile_data() {
        QTest::addColumn<bool>("wallpaper");
        QTest::newRow("Save As Bitmap") << false;
        QTest::newRow("Set As Wallpaper") << true;
    }

    void failedWriteKeepsOldFile() {
        QFETCH(bool, wallpaper);
        const QString path = tmp_.filePath(wallpaper ? QStringLiteral("vortelle_wallpaper")
                                                     : QStringLiteral("old.bmp"));
        const QByteArray old_content("the old picture");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old_content);
        }
        auto form = create_application_windows();
        paint_bitmap(*form, 200, 100);  // about 60 kB
        form->save_file_chooser = [&] { return path; };

        rlimit old_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_limit;
        small.rlim_cur = 8192;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        if (wallpaper) {
            form->SetAsWallpaper1->trigger();
        } else {
            form->Save->trigger();
        }
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        // The wallpaper settings are not touched after a failed write: one message only.
        QCOMPARE(errors_, QStringList{(wallpaper ? QStringLiteral("vortelle_wallpaper") : path) +
                                      QStringLiteral(": Stream write error (File too large)")});
        QCOMPARE(read_file(path), old_content);
        QCOMPARE(QDir(tmp_.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    }

    // A name that stands for a device, a pipe or a symlink: written into or followed, never
    // replaced by a file, and a pipe nobody reads is an error at once, not a frozen window.
    void specialTargets_data() {
        QTest::addColumn<bool>("wallpaper");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");  // %1: the name; empty for none
        const QString no_reader =
            QStringLiteral("Cannot write to %1: it is a named pipe that no program reads.");
        const QString not_a_file = QStringLiteral(
            "%1 is not a regular file (the picture went into it), so the desktop cannot show it "
            "as wallpaper.");
        for (const bool wallpaper : {false, true}) {
            const char* command = wallpaper ? "Set As Wallpaper" : "Save As Bitmap";
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(command, what)));
            };
            row("named pipe without a reader") << wallpaper << "pipe" << no_reader;
            row("symlink to a named pipe without a reader")
                << wallpaper << "link-pipe" << no_reader;
            row("named pipe with a reader")
                << wallpaper << "pipe-read" << (wallpaper ? not_a_file : QString());
            row("device node") << wallpaper << "device" << (wallpaper ? not_a_file : QString());
            row("symlink to a regular file")
                << wallpaper << "link-file"
                << (wallpaper ? QStringLiteral("Cannot set the wallpaper") : QString());
        }
    }

    void specialTargets() {
        QFETCH(bool, wallpaper);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        const QString name = wallpaper ? QStringLiteral("vortelle_wallpaper")
                                       : tmp_.filePath(QStringLiteral("picture.bmp"));
        const test_support::OutputTarget& made = test_support::output_target(setup.toStdString());
        const QString link = tmp_.filePath(QFileInfo(name).fileName());
        const QString node = made.link ? tmp_.filePath(QStringLiteral("target")) : link;
        int reader = -1;
        const auto result =
            test_support::make_output_target(made, QFile::encodeName(link).toStdString(), &reader);
        if (result == test_support::Made::NoDeviceNodes) {
            QSKIP("device nodes cannot be made here");
        }
        QCOMPARE(result, test_support::Made::Ready);
        auto form = create_application_windows();
        paint_bitmap(*form, 9, 7);
        form->save_file_chooser = [&] { return name; };
        QElapsedTimer clock;
        clock.start();
        // An open that waits for a pipe's reader ends the test program rather than hanging it.
        ::alarm(60);
        if (wallpaper) {
            form->SetAsWallpaper1->trigger();
        } else {
            form->Save->trigger();
        }
        ::alarm(0);
        QVERIFY(clock.elapsed() < 10000);
        if (reader >= 0) {
            const QByteArray piped =
                QByteArray::fromStdString(test_support::read_all_and_close(reader));
            QCOMPARE(piped.left(2), QByteArray("BM"));
            QCOMPARE(QImage::fromData(piped, "BMP").convertToFormat(QImage::Format_RGB32),
                     vortelle::platform::to_image(*view().fractal_bitmap));
        }
        if (message.isEmpty()) {
            QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        } else if (message.contains(QLatin1String("%1"))) {
            QCOMPARE(errors_, QStringList{message.arg(name)});
        } else {
            QCOMPARE(errors_.size(), 1);
            QVERIFY2(errors_[0].startsWith(message), qPrintable(errors_[0]));
        }
        // What the names stand for is unchanged; a symlink's regular target holds the picture.
        QCOMPARE(QFileInfo(link).isSymLink(), made.link);
        const QFileInfo target(node);
        QCOMPARE(target.isFile(), made.node == test_support::OutputTarget::File);
        if (target.isFile()) {
            verify_bmp_of_bitmap(target.filePath());
        }
        QDir d(tmp_.path());
        QVERIFY2(d.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                         .size() == (made.link ? 2 : 1),
                 qPrintable(d.entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                        QDir::NoDotAndDotDot)
                                .join(' ')));
    }

    // Saving while the worker is held in the middle of a pass: the file holds the picture as far
    // as it is drawn, and the same render then runs to its end.
    void saveDuringRender() {
        release_ = false;
        // Every render thread stops after its first row of the full pass, so the picture stays
        // still, half drawn, while it is saved.
        std::atomic<unsigned> held{0};
        auto form = create_application_windows();
        QVERIFY(wait_idle());
        test_support::RowHook hook(
            *form, [this, &held](std::atomic<bool>& terminated, vortelle::PassKind kind, int) {
                if (kind == vortelle::PassKind::Full && !release_) {
                    ++held;
                    while (!release_ && !terminated) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
            });
        form->compute_fractal();
        QVERIFY(form->fract_thread() != nullptr);
        const unsigned threads = form->fract_thread()->render_threads();
        QElapsedTimer t;
        t.start();
        while (held < threads && t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QCOMPARE(held.load(), threads);
        QVERIFY(view().drawing);
        TFractThread* worker = form->fract_thread();
        const QString path = tmp_.filePath(QStringLiteral("partial.bmp"));
        form->save_file_chooser = [&] { return path; };
        form->Save->trigger();
        QVERIFY(errors_.isEmpty());
        QCOMPARE(QImage(path).size(), QSize(form->ClientWidth(), form->ClientHeight()));
        verify_bmp_of_bitmap(path);
        const QImage partial = vortelle::platform::to_image(*view().fractal_bitmap);

        release_ = true;
        QVERIFY(wait_idle());
        QCOMPARE(form->fract_thread(), worker);
        QVERIFY(!worker->Terminated());
        // The render went on past the saved state.
        QVERIFY(vortelle::platform::to_image(*view().fractal_bitmap) != partial);
    }
};

QTEST_MAIN(ExportTest)
#include "export_test.moc"
