// The reference orbit that the keyframes of a sequence share, run through vortelle-render as a
// separate process: computed once into the folder, by one of two runs started together while the
// other waits on its lock, mapped by a later run, and computed again when the file is damaged or
// another sequence's; --orbit-only writes it alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "bounded_wait.h"
#include "keyframes_support.h"
#include "test_support_qt.h"
#include "unprivileged.h"

namespace {

using namespace keyframes_support;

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

class KeyframeOrbitTest : public QObject {
    Q_OBJECT

  private slots:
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
};

}  // namespace

QTEST_GUILESS_MAIN(KeyframeOrbitTest)
#include "keyframe_orbit_test.moc"
