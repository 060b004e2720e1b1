// "Set As Wallpaper": the choice of desktop, the programs each desktop runs, failures, and real
// runs against gsettings (keyfile backend) and xfconf (on a private session bus).
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <map>
#include <memory>
#include <optional>

#include "app/startup.h"
#include "core/common/errors.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"
#include "gui/platform/image_convert.h"
#include "gui/platform/wallpaper.h"
#include "test_support_qt.h"

using test_support::EnvGuard;
using vortelle::DesktopAccess;
using vortelle::ProgramRun;
using vortelle::WallpaperBackend;

Q_DECLARE_METATYPE(WallpaperBackend)
Q_DECLARE_METATYPE(ProgramRun::Status)

namespace {

using Call = QStringList;  // program, then its arguments

// A desktop that records every program run. gsettings remembers what was set and prints it
// back as GVariant text; xfconf-query lists `xfconf_listing`; call number `fail_at` fails.
struct FakeDesktop {
    std::map<QString, QString> env;
    QList<Call> calls;
    std::map<QString, QString> gsettings;
    QString gnome_keys = QStringLiteral("picture-options\npicture-uri\npicture-uri-dark\n");
    QString xfconf_listing;
    int fail_at = -1;
    ProgramRun::Status fail_status = ProgramRun::Status::Finished;
    bool gsettings_drops_values = false;

    DesktopAccess access() {
        return DesktopAccess{
            [this](const QString& program, const QStringList& args) {
                calls << (Call{program} + args);
                ProgramRun r;
                if (calls.size() - 1 == fail_at) {
                    r.status = fail_status;
                    r.exit_code = fail_status == ProgramRun::Status::Finished ? 1 : 0;
                    r.standard_error = QStringLiteral("the desktop said no");
                    return r;
                }
                if (program == QLatin1String("gsettings") && args.value(0) == "set") {
                    if (!gsettings_drops_values) {
                        gsettings[args[1] + ' ' + args[2]] = args[3];
                    }
                } else if (program == QLatin1String("gsettings") && args.value(0) == "get") {
                    const auto it = gsettings.find(args[1] + ' ' + args[2]);
                    r.standard_output =
                        (it == gsettings.end() ? QStringLiteral("''") : it->second) + '\n';
                } else if (program == QLatin1String("gsettings") && args.value(0) == "list-keys") {
                    r.standard_output = gnome_keys;
                } else if (program == QLatin1String("xfconf-query") && args.contains("-l")) {
                    r.standard_output = xfconf_listing;
                }
                return r;
            },
            [this](const QString& name) {
                const auto it = env.find(name);
                return it == env.end() ? QString() : it->second;
            },
        };
    }
};

// Runs a program of the test itself; its output, or a failed check.
QString run(const QString& program, const QStringList& args, int* exit_code = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    if (exit_code != nullptr) {
        *exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The message of the error that set_wallpaper raised, empty when it raised none.
QString wallpaper_error(const QString& file, const DesktopAccess& access) {
    try {
        vortelle::set_wallpaper(file.toStdString(), access);
    } catch (const vortelle::VortelleError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

QString gq(const QString& s) {
    QString out = s;
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace

class WallpaperTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    std::optional<test_support::CurrentFolder> current_folder_;
    QStringList errors_;
    // A folder whose name needs quoting and URI encoding.
    QString folder_;
    QString picture_;
    std::unique_ptr<TFractForm> form_;

    void make_picture() { QVERIFY(test_support::write_file(picture_, "BM")); }

  private slots:
    // One main window for the runs of the real command, made before any program is started:
    // ThreadSanitizer cannot follow Qt's vfork-style start of a child, and after one it refuses
    // to start threads, as a new window's render would.
    void initTestCase() {
        form_ = create_application_windows();
        form_->stop_fractal();
    }
    void cleanupTestCase() { form_.reset(); }

    void init() {
        QVERIFY(tmp_.isValid());
        folder_ = tmp_.filePath(QStringLiteral("it's my pictures"));
        QVERIFY(QDir().mkpath(folder_));
        picture_ = folder_ + QStringLiteral("/vortelle_wallpaper");
        current_folder_.emplace(test_support::local_path(folder_));
        QVERIFY(current_folder_->entered());
        errors_.clear();
        vortelle::platform::set_error_sink([this](const QString& m) { errors_ << m; });
    }

    void cleanup() {
        vortelle::platform::set_error_sink({});
        current_folder_.reset();
        QDir(tmp_.path()).removeRecursively();
        QDir().mkpath(tmp_.path());
    }

    void selectBackend_data() {
        QTest::addColumn<QString>("current_desktop");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<WallpaperBackend>("expected");
        using B = WallpaperBackend;
        QTest::newRow("GNOME") << "GNOME"
                               << ""
                               << ""
                               << "" << B::Gnome;
        QTest::newRow("ubuntu:GNOME") << "ubuntu:GNOME"
                                      << ""
                                      << ""
                                      << "" << B::Gnome;
        QTest::newRow("Unity") << "Unity"
                               << ""
                               << ""
                               << "" << B::Gnome;
        QTest::newRow("Budgie:GNOME") << "Budgie:GNOME"
                                      << ""
                                      << ""
                                      << "" << B::Gnome;
        QTest::newRow("Pantheon") << "Pantheon"
                                  << ""
                                  << ""
                                  << "" << B::Gnome;
        QTest::newRow("X-Cinnamon") << "X-Cinnamon"
                                    << ""
                                    << ""
                                    << "" << B::Cinnamon;
        QTest::newRow("MATE") << "MATE"
                              << ""
                              << ""
                              << "" << B::Mate;
        QTest::newRow("XFCE") << "XFCE"
                              << ""
                              << ""
                              << "" << B::Xfce;
        QTest::newRow("KDE") << "KDE"
                             << ""
                             << ":0"
                             << "" << B::Kde;
        QTest::newRow("LXQt") << "LXQt"
                              << ""
                              << ""
                              << "" << B::Lxqt;
        QTest::newRow("sway") << "sway"
                              << ""
                              << ""
                              << "wayland-1" << B::Sway;
        QTest::newRow("case ignored") << "xfce"
                                      << ""
                                      << ""
                                      << "" << B::Xfce;
        QTest::newRow("first known entry wins") << "Foo:KDE:GNOME"
                                                << ""
                                                << ""
                                                << "" << B::Kde;
        QTest::newRow("session fallback") << ""
                                          << "plasmawayland"
                                          << ""
                                          << "" << B::Kde;
        QTest::newRow("session as a path") << ""
                                           << "/usr/share/xsessions/xubuntu"
                                           << ""
                                           << "" << B::Xfce;
        QTest::newRow("unknown desktop, session known") << "Hyprland"
                                                        << "mate"
                                                        << ""
                                                        << "" << B::Mate;
        QTest::newRow("unknown on X11: feh") << "i3"
                                             << "i3"
                                             << ":0"
                                             << "" << B::Feh;
        QTest::newRow("unknown on Wayland: none") << "Hyprland"
                                                  << ""
                                                  << ":0"
                                                  << "wayland-1" << B::None;
        QTest::newRow("nothing at all") << ""
                                        << ""
                                        << ""
                                        << "" << B::None;
    }

    void selectBackend() {
        QFETCH(QString, current_desktop);
        QFETCH(QString, session);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(WallpaperBackend, expected);
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", current_desktop},
                    {"DESKTOP_SESSION", session},
                    {"DISPLAY", display},
                    {"WAYLAND_DISPLAY", wayland}};
        QCOMPARE(vortelle::select_wallpaper_backend(fake.access()), expected);
    }

    // The exact programs and arguments of each desktop, for a path that needs quoting.
    void argumentLists_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QList<Call>>("expected");
        const QString path = QDir(tmp_.path()).filePath("it's my pictures/vortelle_wallpaper");
        const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QVERIFY(uri.endsWith(QLatin1String("/it's%20my%20pictures/vortelle_wallpaper")));
        const auto gset = [](const char* schema, const char* key, const QString& v) {
            return QList<Call>{{"gsettings", "set", schema, key, gq(v)},
                               {"gsettings", "get", schema, key}};
        };
        const char* gnome = "org.gnome.desktop.background";
        QTest::newRow("GNOME") << "GNOME"
                               << (QList<Call>{{"gsettings", "list-keys", gnome}} +
                                   gset(gnome, "picture-uri", uri) +
                                   gset(gnome, "picture-uri-dark", uri) +
                                   gset(gnome, "picture-options", "stretched"));
        const char* cinnamon = "org.cinnamon.desktop.background";
        QTest::newRow("Cinnamon") << "X-Cinnamon"
                                  << (gset(cinnamon, "picture-uri", uri) +
                                      gset(cinnamon, "picture-options", "stretched"));
        const char* mate = "org.mate.background";
        QTest::newRow("MATE") << "MATE"
                              << (gset(mate, "picture-filename", path) +
                                  gset(mate, "picture-options", "stretched"));
        const QString script =
            "var all = desktops(); for (var i = 0; i < all.length; i++) { var d = all[i]; "
            "d.wallpaperPlugin = 'org.kde.image'; "
            "d.currentConfigGroup = Array('Wallpaper', 'org.kde.image', 'General'); "
            "d.writeConfig('Image', " +
            gq(uri) + "); d.writeConfig('FillMode', 0); }";
        QTest::newRow("KDE Plasma")
            << "KDE"
            << QList<Call>{{"dbus-send", "--session", "--dest=org.kde.plasmashell",
                            "--type=method_call", "--print-reply", "/PlasmaShell",
                            "org.kde.PlasmaShell.evaluateScript", "string:" + script}};
        QTest::newRow("LXQt") << "LXQt"
                              << QList<Call>{{"pcmanfm-qt", "--set-wallpaper=" + path,
                                              "--wallpaper-mode=stretch"}};
        QTest::newRow("sway") << "sway"
                              << QList<Call>{{"swaymsg", "output", "*", "bg", path, "stretch"}};
        QTest::newRow("feh on X11") << "" << QList<Call>{{"feh", "--bg-scale", path}};
    }

    void argumentLists() {
        QFETCH(QString, desktop);
        QFETCH(QList<Call>, expected);
        make_picture();
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", desktop}, {"DISPLAY", ":0"}};
        // A relative name is taken from the current folder.
        vortelle::set_wallpaper("vortelle_wallpaper", fake.access());
        QCOMPARE(fake.calls, expected);
    }

    void gnomeWithoutDarkKey() {
        make_picture();
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", "GNOME"}};
        fake.gnome_keys = QStringLiteral("picture-options\npicture-uri\n");
        vortelle::set_wallpaper(picture_.toStdString(), fake.access());
        for (const Call& c : fake.calls) {
            QVERIFY(!c.contains(QStringLiteral("picture-uri-dark")));
        }
        QCOMPARE(fake.gsettings.size(), std::size_t(2));
    }

    void xfceArguments() {
        make_picture();
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", "XFCE"}};
        const QString m0 = "/backdrop/screen0/monitorHDMI-1/workspace0/";
        const QString m1 = "/backdrop/screen0/monitorHDMI-1/workspace1/";
        fake.xfconf_listing = m0 + "color-style\n" + m0 + "image-style\n" + m0 + "last-image\n" +
                              m1 + "last-image\n/last-settings-migration-version\n";
        vortelle::set_wallpaper(picture_.toStdString(), fake.access());
        const QStringList ch{"xfconf-query", "-c", "xfce4-desktop"};
        QCOMPARE(fake.calls, (QList<Call>{ch + QStringList{"-l"},
                                          ch + QStringList{"-p", m0 + "last-image", "-s", picture_},
                                          ch + QStringList{"-p", m0 + "image-style", "-s", "3"},
                                          ch + QStringList{"-p", m1 + "last-image", "-s", picture_},
                                          ch + QStringList{"-p", m1 + "image-style", "-n", "-t",
                                                           "int", "-s", "3"}}));
    }

    // A step that fails ends the command there: earlier settings stay, later ones are not
    // written, and the message names the program that failed.
    void failureStopsLaterSteps_data() {
        QTest::addColumn<int>("fail_at");
        QTest::addColumn<ProgramRun::Status>("status");
        QTest::addColumn<QString>("said");
        using S = ProgramRun::Status;
        QTest::newRow("first set refused")
            << 0 << S::Finished << "exit code 1: the desktop said no";
        QTest::newRow("read-back fails") << 1 << S::Finished << "exit code 1: the desktop said no";
        QTest::newRow("second set refused")
            << 2 << S::Finished << "exit code 1: the desktop said no";
        QTest::newRow("not installed") << 0 << S::FailedToStart << "could not be started";
        QTest::newRow("hangs") << 2 << S::TimedOut << "did not finish in time";
        QTest::newRow("crashes") << 3 << S::Crashed << "crashed";
    }

    void failureStopsLaterSteps() {
        QFETCH(int, fail_at);
        QFETCH(ProgramRun::Status, status);
        QFETCH(QString, said);
        make_picture();
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}};
        fake.fail_at = fail_at;
        fake.fail_status = status;
        const QString message = wallpaper_error(picture_, fake.access());
        QCOMPARE(fake.calls.size(), fail_at + 1);
        const Call& failed = fake.calls.last();
        QVERIFY2(message.startsWith("Cannot set the wallpaper on the Cinnamon desktop: " +
                                    failed.mid(0, 4).join(' ')),
                 qPrintable(message));
        QVERIFY2(message.contains(said), qPrintable(message));
        // What was set before the failure stays set.
        QCOMPARE(fake.gsettings.count("org.cinnamon.desktop.background picture-uri"),
                 std::size_t(fail_at >= 1 ? 1 : 0));
        QCOMPARE(fake.gsettings.count("org.cinnamon.desktop.background picture-options"),
                 std::size_t(fail_at >= 3 ? 1 : 0));
    }

    // gsettings exits with 0 even when nothing is stored; the read-back catches that.
    void droppedValueIsReported() {
        make_picture();
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", "MATE"}};
        fake.gsettings_drops_values = true;
        const QString message = wallpaper_error(picture_, fake.access());
        QVERIFY2(message.contains("gsettings did not store org.mate.background picture-filename"),
                 qPrintable(message));
        QCOMPARE(fake.calls.size(), 2);
    }

    void noBackendOrNoPicture() {
        FakeDesktop fake;
        fake.env = {{"XDG_CURRENT_DESKTOP", "Hyprland"}, {"WAYLAND_DISPLAY", "wayland-1"}};
        QString message = wallpaper_error(picture_, fake.access());
        QVERIFY2(message.startsWith("Cannot set the wallpaper: no supported desktop found"),
                 qPrintable(message));
        QVERIFY(message.contains("\"Hyprland\""));
        QVERIFY(message.contains("feh"));
        QVERIFY(fake.calls.isEmpty());

        fake.env = {{"XDG_CURRENT_DESKTOP", "GNOME"}};
        message = wallpaper_error(picture_, fake.access());
        QVERIFY2(message.contains(picture_ + " does not exist"), qPrintable(message));
        QVERIFY(fake.calls.isEmpty());
    }

    void gvariantText_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "file:///tmp/a";
        QTest::newRow("quote") << "/home/it's/x";
        QTest::newRow("backslash and double quote") << "a\\b\"c";
        QTest::newRow("newline and tab") << "a\nb\tc";
        QTest::newRow("non-ASCII") << QString::fromUtf8("/home/zoë/Bilder/ü");
        QTest::newRow("empty") << "";
    }

    // Our quoting read back by our parser, and by the real gsettings when it is here.
    void gvariantText() {
        QFETCH(QString, value);
        QString parsed;
        QVERIFY(vortelle::parse_gvariant_string(vortelle::gvariant_string(value), parsed));
        QCOMPARE(parsed, value);
        // Our parser has passed; the real gsettings reading our quoting is the other half.
        if (QStandardPaths::findExecutable("gsettings").isEmpty()) {
            QSKIP("gsettings is not installed (package libglib2.0-bin)");
        }
        EnvGuard env;
        env.set("GSETTINGS_BACKEND", "keyfile");
        env.set("XDG_CONFIG_HOME", test_support::local_path(tmp_.filePath("config")));
        int code = -1;
        run("gsettings",
            {"set", "org.gnome.desktop.background", "picture-uri",
             vortelle::gvariant_string(value)},
            &code);
        if (code != 0) {
            QSKIP("gsettings has no org.gnome.desktop.background schema here");
        }
        // Read back as the program reads it, in the session's locale and in a session whose
        // locale is plain C (as a minimal system or a service has it).
        const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
        for (const bool plain_c : {false, true}) {
            if (plain_c) {
                env.set("LC_ALL", "C");
                std::setlocale(LC_CTYPE, "C");
            }
            const vortelle::ProgramRun shown = vortelle::run_program(
                QStringLiteral("gsettings"),
                {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"),
                 QStringLiteral("picture-uri")},
                20000);
            std::setlocale(LC_CTYPE, ctype.c_str());
            QVERIFY(vortelle::parse_gvariant_string(shown.standard_output.trimmed(), parsed));
            QCOMPARE(parsed, value);
        }
    }

    // The whole command against the real gsettings, writing into a private keyfile.
    void gnomeKeyfile() {
        if (QStandardPaths::findExecutable("gsettings").isEmpty()) {
            QSKIP("gsettings is not installed (package libglib2.0-bin)");
        }
        if (!run("gsettings", {"list-schemas"})
                 .split('\n')
                 .contains("org.gnome.desktop.background")) {
            QSKIP(
                "the schema org.gnome.desktop.background is not installed "
                "(package gsettings-desktop-schemas)");
        }
        EnvGuard env;
        const QString config = tmp_.filePath("config");
        env.set("GSETTINGS_BACKEND", "keyfile");
        env.set("XDG_CONFIG_HOME", test_support::local_path(config));
        env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        TFractForm* form = form_.get();
        const auto get = [](const char* key) {
            return run("gsettings", {"get", "org.gnome.desktop.background", key});
        };
        const QString uri = QUrl::fromLocalFile(picture_).toString(QUrl::FullyEncoded);
        QString stored;
        for (int round = 0; round < 2; ++round) {
            FractForm->view().fractal_bitmap->set_pixel(0, 0, round == 0 ? 0x0000FF : 0x00FF00);
            form->SetAsWallpaper1->trigger();
            QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
            QVERIFY(QFile::exists(picture_));
            QCOMPARE(QImage(picture_, "BMP").pixel(0, 0),
                     vortelle::platform::to_qrgb(FractForm->view().fractal_bitmap->pixel(0, 0)));
            QVERIFY(vortelle::parse_gvariant_string(get("picture-uri"), stored));
            QCOMPARE(stored, uri);
            QVERIFY(vortelle::parse_gvariant_string(get("picture-uri-dark"), stored));
            QCOMPARE(stored, uri);
            QCOMPARE(get("picture-options"), QStringLiteral("'stretched'"));
        }
        QVERIFY(QFile::exists(config + "/glib-2.0/settings/keyfile"));
    }

    // A desktop whose settings are missing refuses, and the user hears which step failed.
    void mateRefusedByRealGsettings() {
        if (QStandardPaths::findExecutable("gsettings").isEmpty()) {
            QSKIP("gsettings is not installed (package libglib2.0-bin)");
        }
        if (run("gsettings", {"list-schemas"}).split('\n').contains("org.mate.background")) {
            QSKIP("the MATE schema is installed here, so gsettings would not refuse");
        }
        EnvGuard env;
        env.set("GSETTINGS_BACKEND", "keyfile");
        env.set("XDG_CONFIG_HOME", test_support::local_path(tmp_.filePath("config")));
        env.set("XDG_CURRENT_DESKTOP", "MATE");
        TFractForm* form = form_.get();
        form->SetAsWallpaper1->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(
            errors_[0].startsWith("Cannot set the wallpaper on the MATE desktop: gsettings set "
                                  "org.mate.background picture-filename"),
            qPrintable(errors_[0]));
        QVERIFY2(errors_[0].contains("org.mate.background"), qPrintable(errors_[0]));
    }

    // The whole command against the real xfconf daemon on a session bus of our own.
    void xfceXfconf() {
        for (const char* program : {"xfconf-query", "dbus-run-session"}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(
                    QStringLiteral("%1 is not installed (packages xfconf, dbus)").arg(program)));
            }
        }
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", test_support::local_path(tmp_.filePath("config")));
        env.set("XDG_CURRENT_DESKTOP", "XFCE");
        // The bus lives until its child, cat, sees the end of its input.
        QProcess bus;
        bus.start("dbus-run-session",
                  {"--", "sh", "-c", "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat"});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 20000);
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        const auto stop_bus = qScopeGuard([&bus] {
            bus.closeWriteChannel();
            if (!bus.waitForFinished(10000)) {
                bus.kill();
                bus.waitForFinished();
            }
        });
        env.set("DBUS_SESSION_BUS_ADDRESS", address.toStdString());

        TFractForm* form = form_.get();
        // No backdrop yet, as before xfdesktop first ran: a clear message, nothing written.
        form->SetAsWallpaper1->trigger();
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_[0].contains("lists no backdrop"), qPrintable(errors_[0]));
        errors_.clear();

        const QString m0 = "/backdrop/screen0/monitorVirtual-1/workspace0/";
        const QString m1 = "/backdrop/screen0/monitorVirtual-1/workspace1/";
        const QStringList ch{"-c", "xfce4-desktop"};
        int code = -1;
        run("xfconf-query",
            ch + QStringList{"-p", m0 + "last-image", "-n", "-t", "string", "-s", "/old.png"},
            &code);
        QCOMPARE(code, 0);
        run("xfconf-query",
            ch + QStringList{"-p", m0 + "image-style", "-n", "-t", "int", "-s", "5"}, &code);
        QCOMPARE(code, 0);
        run("xfconf-query",
            ch + QStringList{"-p", m1 + "last-image", "-n", "-t", "string", "-s", "/old.png"},
            &code);
        QCOMPARE(code, 0);

        form->SetAsWallpaper1->trigger();
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        for (const QString& ws : {m0, m1}) {
            QCOMPARE(run("xfconf-query", ch + QStringList{"-p", ws + "last-image"}), picture_);
            QCOMPARE(run("xfconf-query", ch + QStringList{"-p", ws + "image-style"}),
                     QStringLiteral("3"));
        }
    }
};

QTEST_MAIN(WallpaperTest)
#include "wallpaper_test.moc"
