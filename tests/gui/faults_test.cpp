// Faults through the real file system and real misbehaving programs: each gives its documented
// message and no existing data is lost.
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "app/system_limits.h"
#include "core/common/errors.h"
#include "gui/load_coor_form.h"
#include "gui/platform/wallpaper.h"
#include "gui/save_coor_form.h"
#include "main_window_support.h"
#include "test_support_qt.h"
#include "unprivileged.h"

using namespace test_support;

namespace {

void write_script(const QString& path, const QByteArray& body) {
    QVERIFY(write_file(path, "#!/bin/sh\n" + body + "\n"));
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner));
}

// Puts what the fault names in place of coordinates.txt; other faults are made by their tests.
void make_fault(const QString& dir, const QString& fault) {
    const QByteArray file = QFile::encodeName(dir + "/coordinates.txt");
    if (fault == "pipe") {
        QCOMPARE(::mkfifo(file.constData(), 0644), 0);
    } else if (fault == "zero") {
        QCOMPARE(::symlink("/dev/zero", file.constData()), 0);
    } else if (fault == "long") {
        QVERIFY(write_file(QString::fromUtf8(file), QByteArray(100000, 'n') + "\r\n1 2 3 4\r\n"));
    }
}

// While it lives, no new thread can start: new threads get stacks larger than any that earlier
// threads left for reuse, and the address space has no room for one.
class ThreadsRefused {
  public:
    ThreadsRefused() {
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(f);
        }
        getrlimit(RLIMIT_AS, &old_limit_);
        pthread_getattr_default_np(&old_attr_);
        pthread_attr_t big;
        pthread_attr_init(&big);
        pthread_attr_setstacksize(&big, std::size_t{64} << 20);
        pthread_setattr_default_np(&big);
        pthread_attr_destroy(&big);
        // Room for small allocations, none for a thread's stack.
        const rlimit tight{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                               (rlim_t{4} << 20),
                           old_limit_.rlim_max};
        setrlimit(RLIMIT_AS, &tight);
    }
    ~ThreadsRefused() {
        setrlimit(RLIMIT_AS, &old_limit_);
        pthread_setattr_default_np(&old_attr_);
        pthread_attr_destroy(&old_attr_);
    }
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

  private:
    rlimit old_limit_{};
    pthread_attr_t old_attr_{};
};

// Limits set in the child process before the window's program starts.
enum class Limit { OneProcessAsNobody, TwelveFileHandles, AddressSpace100M };

void apply_limit(Limit limit) {
    // Runs between fork and exec: system calls only.
    const auto set = [](int resource, rlim_t value) {
        const rlimit r{value, value};
        ::setrlimit(resource, &r);
    };
    switch (limit) {
        case Limit::OneProcessAsNobody:
            // Root is never held to a process limit; an unprivileged user is.
            ::setgroups(0, nullptr);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(125);
            }
            set(RLIMIT_NPROC, 1);
            break;
        case Limit::TwelveFileHandles:
            set(RLIMIT_NOFILE, 12);
            break;
        case Limit::AddressSpace100M:
            set(RLIMIT_AS, rlim_t{100} << 20);
            break;
    }
}

// Sets a soft limit below its hard one while it lives.
class SoftLimit {
  public:
    SoftLimit(int resource, rlim_t soft) : resource_(resource) {
        ::getrlimit(resource_, &old_);
        const rlimit lowered{soft, old_.rlim_max};
        set_ = ::setrlimit(resource_, &lowered) == 0;
    }
    ~SoftLimit() { ::setrlimit(resource_, &old_); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;
    bool set() const { return set_; }
    rlim_t hard() const { return old_.rlim_max; }

  private:
    int resource_;
    rlimit old_{};
    bool set_ = false;
};

const QByteArray kEntry =
    "Whole set\r\n-4.00000000000000E+0000 -3.00000000000000E+0000  4.00000000000000E+0000  "
    "3.00000000000000E+0000\r\n";

// Selects a listed name and makes it the current one.
void select_row(int row) {
    LoadCoorForm->ListBox1->setCurrentIndex(LoadCoorForm->ListBox1->model()->index(row, 0));
}

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::optional<CurrentFolder> current_folder_;
    std::unique_ptr<TFractForm> form_;

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        current_folder_.emplace(local_path(dir_.path()));
        QVERIFY(current_folder_->entered());
        form_ = open_main_window(40, 30);
        QVERIFY(form_);
    }

    void cleanup() {
        form_.reset();
        current_folder_.reset();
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
        QTest::newRow("named pipe in its place")
            << "pipe"
            << "coordinates.txt is a named pipe, not a regular file.";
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
            // Root may write a read-only file: as root, the row runs again as nobody.
            if (!permissions_bind()) {
                const ChildRun run =
                    run_self_as_nobody({"savingToABrokenCoordinatesFile:read-only"});
                QVERIFY2(run.dropped, run.output.c_str());
                QVERIFY2(run.exit_code == 0, run.output.c_str());
                QVERIFY2(run.output.find("PASS   : FaultsTest::savingToABrokenCoordinatesFile("
                                         "read-only)") != std::string::npos,
                         run.output.c_str());
                return;
            }
            QVERIFY(write_file(file, kEntry));
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        }
        make_fault(dir_.path(), fault);
        ErrorCollector errors;
        SaveCoorForm->NameBox->setText("kept");
        // An open that waits for a pipe's reader ends the test program rather than hanging it.
        ::alarm(60);
        SaveCoorForm->SaveButton->click();
        ::alarm(0);
        QCOMPARE(errors.messages, QStringList{message});
        if (fault == "missing") {
            QVERIFY(!QFile::exists(file));  // nothing is created
        }
        if (fault == "readonly") {
            QCOMPARE(read_file(file), kEntry);
        }
        QCOMPARE(SaveCoorForm->NameBox->text(), QStringLiteral("kept"));
    }

    // The system refuses the render's thread (its address space is full): the command reports
    // it, no render is left marked as running, and the next command renders once threads can be
    // had again.
    // The program starts while the system grants no thread for the first render: the window
    // opens all the same, says why it cannot draw, and draws once threads can be had again.
    void startWithoutThreadsToSpare() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers reserve the address space that this test limits");
#else
        form_.reset();
        ErrorCollector errors;
        {
            ThreadsRefused refused;
            form_ = create_application_windows();
        }
        QVERIFY(form_);
        QCOMPARE(errors.messages.size(), 1);
        QVERIFY2(errors.messages.first().startsWith("Cannot start drawing"),
                 qPrintable(errors.messages.first()));
        QVERIFY(!view().drawing);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->Redraw2->trigger();
        QVERIFY(wait_idle());
        QVERIFY(bitmap_pixels() ==
                reference_picture(form_->picture_width(), form_->picture_height()));
        QCOMPARE(errors.messages.size(), 1);
#endif
    }

    void renderStartRefusedThenRecovered() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers reserve the address space that this test limits");
#else
        ErrorCollector errors;
        QVERIFY(wait_idle());
        {
            ThreadsRefused refused;
            form_->Redraw2->trigger();
        }
        QCOMPARE(errors.messages.size(), 1);
        QVERIFY2(
            errors.messages.first().startsWith("Cannot start drawing: the system refused a new "
                                               "thread"),
            qPrintable(errors.messages.first()));
        QVERIFY(!view().drawing);

        form_->Redraw2->trigger();
        QVERIFY(view().drawing);
        QVERIFY(wait_idle());
        QVERIFY(bitmap_pixels() == reference_picture(40, 30));
        QCOMPARE(errors.messages.size(), 1);
#endif
    }

    // The window's program under a limit too tight for it: it ends soon with a plain message
    // instead of waiting without end (for a thread that cannot start, or a reply over a handle it
    // could not open) or aborting on memory. The offscreen window would otherwise come up and
    // stay.
    void windowProgramUnderSystemLimits_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("one process as an unprivileged user")
            << int(Limit::OneProcessAsNobody)
            << QByteArray(
                   "vortelle: too few threads: the window needs 4 besides its own, and the "
                   "system started only 0: ");
        QTest::newRow("12 file handles")
            << int(Limit::TwelveFileHandles)
            << QByteArray(
                   "vortelle: too few file handles: the window needs at least 64, and the "
                   "limit on open files (ulimit -n) allows only 12.");
        QTest::newRow("100 MiB of address space")
            << int(Limit::AddressSpace100M)
            << QByteArray(
                   "vortelle: not enough memory for the window: it needs about 256 MiB, "
                   "more than the 100 MiB that the address-space limit (ulimit -v) "
                   "allows.");
    }

    void windowProgramUnderSystemLimits() {
        QFETCH(int, limit);
        QFETCH(QByteArray, err);
        const auto kind = static_cast<Limit>(limit);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' runtimes reserve terabytes of address space and start threads of their
        // own before the program runs, so under these limits they fail before it can.
        QSKIP("the sanitizer runtimes cannot start under these limits");
#endif
        if (kind == Limit::OneProcessAsNobody && ::geteuid() != 0) {
            QSKIP("needs root to run the window as an unprivileged user");
        }
        // The unprivileged user starts it from where that user may.
        const std::string program =
            kind == Limit::OneProcessAsNobody
                ? test_support::nobody_can_run(test_support::window_program())
                : test_support::window_program();
        QProcess p;
        p.setWorkingDirectory(QStringLiteral("/"));  // one the unprivileged user may enter
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([kind] { apply_limit(kind); });
        p.start(QString::fromStdString(program), QStringList{});
        const bool finished = p.waitForFinished(30000);
        if (!finished) {
            p.kill();
            p.waitForFinished();
        }
        const QByteArray stderr_text = p.readAllStandardError();
        QVERIFY2(finished, "still running: " + stderr_text);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(stderr_text.contains(err), stderr_text.constData());
    }

    // A soft limit below the need but a hard one above it: the soft one is raised and the window
    // goes on.
    void softLimitRaisedToTheHardOne_data() {
        QTest::addColumn<int>("resource");
        QTest::addColumn<quint64>("needed");
        QTest::newRow("file handles")
            << int(RLIMIT_NOFILE) << quint64(vortelle::app::kWindowFileHandles);
        QTest::newRow("address space")
            << int(RLIMIT_AS) << quint64(vortelle::app::kWindowAddressSpace);
    }

    void softLimitRaisedToTheHardOne() {
        QFETCH(int, resource);
        QFETCH(quint64, needed);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (resource == RLIMIT_AS) {
            QSKIP("the sanitizers reserve the address space that this test limits");
        }
#endif
        SoftLimit soft(resource, 12);
        if (!soft.set() || (soft.hard() != RLIM_INFINITY && soft.hard() < needed)) {
            QSKIP("the hard limit here is below what the window needs");
        }
        const std::string problem = resource == RLIMIT_NOFILE
                                        ? vortelle::app::check_file_handles(needed)
                                        : vortelle::app::check_address_space(needed);
        rlimit now{};
        ::getrlimit(resource, &now);
        QCOMPARE(now.rlim_cur, soft.hard());
        QVERIFY2(problem.empty(), problem.c_str());
    }

    void listingABrokenCoordinatesFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing"
                                 << "File not found.";
        QTest::newRow("folder in its place") << "folder"
                                             << "File access denied.";
        // Opening never waits and a device is never read: the window stays responsive.
        QTest::newRow("named pipe without a writer")
            << "pipe"
            << "coordinates.txt is a named pipe, not a regular file.";
        QTest::newRow("symlink to an endless device")
            << "zero"
            << "coordinates.txt is a character device, not a regular file.";
        QTest::newRow("name line without end")
            << "long"
            << "Line too long in coordinates file (more than 65536 bytes)";
    }

    void listingABrokenCoordinatesFile() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        // Listed once while sound, so that names are there to go stale.
        QVERIFY(write_file(dir_.filePath("coordinates.txt"), kEntry));
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        QCOMPARE(LoadCoorForm->ListBox1->model()->rowCount(), 1);
        QVERIFY(QFile::remove(dir_.filePath("coordinates.txt")));
        if (fault == "folder") {
            QVERIFY(QDir(dir_.path()).mkdir("coordinates.txt"));
        }
        make_fault(dir_.path(), fault);
        ErrorCollector errors;
        // A wait without end ends the test program rather than hanging it.
        ::alarm(60);
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        ::alarm(0);
        QCOMPARE(errors.messages, QStringList{message});
        QCOMPARE(LoadCoorForm->ListBox1->model()->rowCount(), 0);
    }

    // The file listed fine and became a pipe or device before the click: the preview and the load
    // are refused at once, and the view stays.
    void entryFileReplacedAfterListing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("named pipe without a writer")
            << "pipe"
            << "coordinates.txt is a named pipe, not a regular file.";
        QTest::newRow("symlink to an endless device")
            << "zero"
            << "coordinates.txt is a character device, not a regular file.";
    }

    void entryFileReplacedAfterListing() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QVERIFY(write_file(dir_.filePath("coordinates.txt"), kEntry));
        ErrorCollector errors;
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        QCOMPARE(LoadCoorForm->ListBox1->model()->rowCount(), 1);
        select_row(0);
        QVERIFY(QFile::remove(dir_.filePath("coordinates.txt")));
        make_fault(dir_.path(), fault);
        const vortelle::Extended x_min = view().x_min;
        ::alarm(60);
        vortelle::platform::run_guarded([] { LoadCoorForm->ListBox1Click(); });
        vortelle::platform::run_guarded([] { LoadCoorForm->ListBox1DblClick(); });
        ::alarm(0);
        QCOMPARE(errors.messages, (QStringList{message, message}));
        QCOMPARE(view().x_min, x_min);
    }

    // Coordinates of a view that the picture cannot map (a bound beyond the extended range
    // reads as infinity) are refused before anything changes.
    void loadingAnEntryThatIsNotFinite() {
        QVERIFY(write_file(dir_.filePath("coordinates.txt"), "Beyond\r\n1e99999 0 1 1\r\n"));
        ErrorCollector errors;
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        select_row(0);
        const vortelle::Extended x_min = view().x_min;
        vortelle::platform::run_guarded([] { LoadCoorForm->ListBox1DblClick(); });
        QCOMPARE(
            errors.messages,
            QStringList{"This entry cannot be loaded: its coordinates are not finite numbers."});
        QCOMPARE(view().x_min, x_min);
    }

    // A long file lists every name in order, in its own decoding (UTF-8, else Latin-1), and
    // each row stays where a click finds it; the dialog opens at once.
    void listingALongFile() {
        constexpr int kEntries = 100000;
        const QByteArray names[] = {"plain", "caf\xc3\xa9", "caf\xe9", ""};
        QByteArray file;
        for (int i = 0; i < kEntries; ++i) {
            file += names[i % 4] + QByteArray::number(i) + "\r\n" + QByteArray::number(i) +
                    " 0 1 1\r\n";
        }
        QVERIFY(write_file(dir_.filePath("coordinates.txt"), file));
        ErrorCollector errors;
        QListView* list = LoadCoorForm->ListBox1;
        const QAbstractItemModel* model = list->model();
        // The names reach the list at once, not row by row, from one read of the file; a row
        // is measured only when shown.
        int announcements = 0;
        const auto count = [&announcements] { ++announcements; };
        for (const QMetaObject::Connection& c :
             {connect(model, &QAbstractItemModel::modelReset, this, count),
              connect(model, &QAbstractItemModel::rowsInserted, this, count),
              connect(model, &QAbstractItemModel::layoutChanged, this, count),
              connect(model, &QAbstractItemModel::dataChanged, this, count)}) {
            QVERIFY(c);
        }
        const long long read_before = bytes_read_so_far();
        const double cpu_before = cpu_milliseconds();
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        const double cpu_ms = cpu_milliseconds() - cpu_before;
        const long long read = bytes_read_so_far() - read_before;
        QVERIFY(errors.messages.isEmpty());
        QVERIFY2(announcements <= 2, qPrintable(QString::number(announcements)));
        if (read_before >= 0) {
            QVERIFY2(read <= file.size() + (1 << 20), qPrintable(QString::number(read)));
        }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Listing took about 8 ms of this thread's CPU here (RelWithDebInfo): ten times that is
        // room for a slower machine, not for work per row that grows with the rows.
        QVERIFY2(cpu_ms < 80.0, qPrintable(QString::number(cpu_ms)));
#else
        static_cast<void>(cpu_ms);
#endif
        QCOMPARE(model->rowCount(), kEntries);
        const QString shown[] = {"plain", QString::fromUtf8("caf\u00e9"),
                                 QString::fromUtf8("caf\u00e9"), ""};
        for (int i = 0; i < kEntries; ++i) {
            QCOMPARE(model->index(i, 0).data().toString(), shown[i % 4] + QString::number(i));
        }
        QCOMPARE(list->visualRect(model->index(0, 0)).height(),
                 list->visualRect(model->index(kEntries - 1, 0)).height());
        select_row(kEntries - 1);
        vortelle::platform::run_guarded([] { LoadCoorForm->ListBox1Click(); });
        QVERIFY(errors.messages.isEmpty());
        QVERIFY2(LoadCoorForm->ListBox2->item(0)->text().contains("99999"),
                 qPrintable(LoadCoorForm->ListBox2->item(0)->text()));
    }

    void entryTruncatedInItsNumbersLine() {
        // Cut in the middle of the last entry: the missing bound reads as 0 and the earlier
        // entry is untouched.
        const QByteArray bytes = kEntry + "Cut\r\n-1.00000000000000E+0000 -2.0000";
        QVERIFY(write_file(dir_.filePath("coordinates.txt"), bytes));
        ErrorCollector errors;
        vortelle::platform::run_guarded([] { LoadCoorForm->FormActivate(); });
        QCOMPARE(LoadCoorForm->ListBox1->model()->rowCount(), 2);
        select_row(1);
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
        QCOMPARE(read_file(dir_.filePath("coordinates.txt")), bytes);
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
        EnvGuard env;
        env.set("PATH", local_path(bin));
        vortelle::DesktopAccess access;
        // A short time limit, so the hanging program is cut off quickly.
        access.run = [](const QString& program, const QStringList& args) {
            return vortelle::run_program(program, args, 500);
        };
        access.env = [](const QString& name) {
            return name == "XDG_CURRENT_DESKTOP" ? QStringLiteral("GNOME") : QString();
        };
        QVERIFY(write_file(dir_.filePath("vortelle_wallpaper"), "BM"));
        QString message;
        QElapsedTimer clock;
        clock.start();
        try {
            vortelle::set_wallpaper("vortelle_wallpaper", access);
        } catch (const vortelle::VortelleError& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY2(message.contains("gsettings"), qPrintable(message));  // names what was tried
        QVERIFY(clock.elapsed() < 20000);  // the hanging program did not hold the command
    }

    void wallpaperWithoutAnyDesktop() {
        // No desktop named and no X11 display: the file is written, and the user is told that no
        // way to set it applies.
        EnvGuard env;
        env.unset("XDG_CURRENT_DESKTOP");
        env.unset("DESKTOP_SESSION");
        env.unset("DISPLAY");
        ErrorCollector errors;
        form_->SetAsWallpaper1->trigger();
        QCOMPARE(errors.messages.size(), 1);
        QVERIFY2(errors.messages[0].contains("XDG_CURRENT_DESKTOP"),
                 qPrintable(errors.messages[0]));
        QVERIFY(read_file(dir_.filePath("vortelle_wallpaper")).startsWith("BM"));
    }
};

QTEST_MAIN(FaultsTest)
#include "faults_test.moc"
