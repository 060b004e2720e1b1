#include "gui/platform/wallpaper.h"

#include <langinfo.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QUrl>
#include <array>
#include <cstring>
#include <utility>

#include "core/common/errors.h"

namespace vortelle {
namespace {

// Long enough for a desktop that starts a settings daemon on demand, short enough not to hang
// the window for good when a program waits for something that never comes.
constexpr int kProgramTimeoutMs = 15000;

struct NamedBackend {
    const char* name;
    WallpaperBackend backend;
};

// Entries of XDG_CURRENT_DESKTOP, compared without regard to case.
constexpr std::array kDesktopNames{
    NamedBackend{"gnome", WallpaperBackend::Gnome},
    NamedBackend{"gnome-classic", WallpaperBackend::Gnome},
    NamedBackend{"gnome-flashback", WallpaperBackend::Gnome},
    NamedBackend{"unity", WallpaperBackend::Gnome},
    NamedBackend{"budgie", WallpaperBackend::Gnome},
    NamedBackend{"budgie-desktop", WallpaperBackend::Gnome},
    NamedBackend{"pantheon", WallpaperBackend::Gnome},
    NamedBackend{"x-cinnamon", WallpaperBackend::Cinnamon},
    NamedBackend{"cinnamon", WallpaperBackend::Cinnamon},
    NamedBackend{"mate", WallpaperBackend::Mate},
    NamedBackend{"xfce", WallpaperBackend::Xfce},
    NamedBackend{"kde", WallpaperBackend::Kde},
    NamedBackend{"lxqt", WallpaperBackend::Lxqt},
    NamedBackend{"sway", WallpaperBackend::Sway},
};

// Beginnings of DESKTOP_SESSION values, which name sessions rather than desktops
// ("ubuntu", "plasmawayland", "xubuntu", "gnome-xorg").
constexpr std::array kSessionPrefixes{
    NamedBackend{"gnome", WallpaperBackend::Gnome},
    NamedBackend{"ubuntu", WallpaperBackend::Gnome},
    NamedBackend{"unity", WallpaperBackend::Gnome},
    NamedBackend{"budgie", WallpaperBackend::Gnome},
    NamedBackend{"pantheon", WallpaperBackend::Gnome},
    NamedBackend{"cinnamon", WallpaperBackend::Cinnamon},
    NamedBackend{"mate", WallpaperBackend::Mate},
    NamedBackend{"xfce", WallpaperBackend::Xfce},
    NamedBackend{"xubuntu", WallpaperBackend::Xfce},
    NamedBackend{"plasma", WallpaperBackend::Kde},
    NamedBackend{"kde", WallpaperBackend::Kde},
    NamedBackend{"lxqt", WallpaperBackend::Lxqt},
    NamedBackend{"lubuntu", WallpaperBackend::Lxqt},
    NamedBackend{"sway", WallpaperBackend::Sway},
};

const char* desktop_title(WallpaperBackend backend) {
    switch (backend) {
        case WallpaperBackend::Gnome:
            return "GNOME";
        case WallpaperBackend::Cinnamon:
            return "Cinnamon";
        case WallpaperBackend::Mate:
            return "MATE";
        case WallpaperBackend::Xfce:
            return "XFCE";
        case WallpaperBackend::Kde:
            return "KDE Plasma";
        case WallpaperBackend::Lxqt:
            return "LXQt";
        case WallpaperBackend::Sway:
            return "sway";
        case WallpaperBackend::Feh:
            return "X11 (feh)";
        case WallpaperBackend::None:
            break;
    }
    return "unknown";
}

// A command line for messages; long arguments (Plasma's script) are shortened.
QString describe(const QString& program, const QStringList& arguments) {
    QStringList parts{program};
    for (const QString& a : arguments) {
        QString shown = a.size() > 60 ? a.left(57) + QStringLiteral("...") : a;
        if (shown.isEmpty() || shown.contains(QLatin1Char(' '))) {
            shown = QLatin1Char('"') + shown + QLatin1Char('"');
        }
        parts << shown;
    }
    return parts.join(QLatin1Char(' '));
}

[[noreturn]] void fail(WallpaperBackend backend, const QString& what) {
    throw VortelleError(QStringLiteral("Cannot set the wallpaper on the %1 desktop: %2")
                            .arg(QString::fromLatin1(desktop_title(backend)), what)
                            .toStdString());
}

// One step of a backend: the program must start, end in time and exit with 0.
class Steps {
  public:
    Steps(const DesktopAccess& access, WallpaperBackend backend)
        : access_(access), backend_(backend) {}

    QString run(const QString& program, const QStringList& arguments) const {
        const ProgramRun r = access_.run(program, arguments);
        const QString command = describe(program, arguments);
        switch (r.status) {
            case ProgramRun::Status::FailedToStart:
                fail(backend_, QStringLiteral("%1 could not be started (is %2 installed?)")
                                   .arg(command, program));
            case ProgramRun::Status::Crashed:
                fail(backend_, QStringLiteral("%1 crashed").arg(command));
            case ProgramRun::Status::TimedOut:
                fail(backend_, QStringLiteral("%1 did not finish in time").arg(command));
            case ProgramRun::Status::Finished:
                break;
        }
        if (r.exit_code != 0) {
            QString detail = r.standard_error.trimmed();
            if (detail.isEmpty()) {
                detail = r.standard_output.trimmed();
            }
            fail(backend_, QStringLiteral("%1 failed with exit code %2%3")
                               .arg(command)
                               .arg(r.exit_code)
                               .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
        }
        return r.standard_output;
    }

    // gsettings exits with 0 even when a backend drops the value, so every key is read back.
    void gsettings_set(const QString& schema, const QString& key, const QString& value) const {
        const QString gsettings = QStringLiteral("gsettings");
        run(gsettings, {QStringLiteral("set"), schema, key, gvariant_string(value)});
        const QString shown = run(gsettings, {QStringLiteral("get"), schema, key}).trimmed();
        QString stored;
        if (!parse_gvariant_string(shown, stored) || stored != value) {
            fail(backend_,
                 QStringLiteral("gsettings did not store %1 %2 (it reads back %3 instead of %4)")
                     .arg(schema, key, shown.isEmpty() ? QStringLiteral("nothing") : shown,
                          gvariant_string(value)));
        }
    }

  private:
    const DesktopAccess& access_;
    WallpaperBackend backend_;
};

QString file_uri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// A single-quoted string literal that GVariant text and JavaScript (Plasma's script) both read
// back as the value: \ and ' escaped, control characters as \uXXXX, everything else as it is.
QString quoted_literal(const QString& value) {
    QString out = QStringLiteral("'");
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('\'');
}

void set_gnome(const Steps& steps, const QString& path) {
    const QString schema = QStringLiteral("org.gnome.desktop.background");
    const QString uri = file_uri(path);
    // picture-uri-dark came with GNOME 42; older schemas do not have it.
    const QStringList keys =
        steps.run(QStringLiteral("gsettings"), {QStringLiteral("list-keys"), schema})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    steps.gsettings_set(schema, QStringLiteral("picture-uri"), uri);
    if (keys.contains(QStringLiteral("picture-uri-dark"))) {
        steps.gsettings_set(schema, QStringLiteral("picture-uri-dark"), uri);
    }
    steps.gsettings_set(schema, QStringLiteral("picture-options"), QStringLiteral("stretched"));
}

void set_cinnamon(const Steps& steps, const QString& path) {
    const QString schema = QStringLiteral("org.cinnamon.desktop.background");
    steps.gsettings_set(schema, QStringLiteral("picture-uri"), file_uri(path));
    steps.gsettings_set(schema, QStringLiteral("picture-options"), QStringLiteral("stretched"));
}

void set_mate(const Steps& steps, const QString& path) {
    const QString schema = QStringLiteral("org.mate.background");
    steps.gsettings_set(schema, QStringLiteral("picture-filename"), path);
    steps.gsettings_set(schema, QStringLiteral("picture-options"), QStringLiteral("stretched"));
}

void set_xfce(const Steps& steps, const QString& path) {
    const QString xfconf = QStringLiteral("xfconf-query");
    const QString channel = QStringLiteral("xfce4-desktop");
    const QString listing =
        steps.run(xfconf, {QStringLiteral("-c"), channel, QStringLiteral("-l")});
    QStringList properties;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        properties << line.trimmed();
    }
    const QSet<QString> existing(properties.begin(), properties.end());
    // xfdesktop keeps one backdrop per monitor and workspace, each named by its last-image.
    QStringList images;
    for (const QString& p : properties) {
        if (p.endsWith(QStringLiteral("/last-image"))) {
            images << p;
        }
    }
    if (images.isEmpty()) {
        fail(WallpaperBackend::Xfce,
             QStringLiteral("xfconf-query -c %1 -l lists no backdrop (no .../last-image "
                            "property); is xfdesktop running?")
                 .arg(channel));
    }
    for (const QString& image : images) {
        steps.run(xfconf, {QStringLiteral("-c"), channel, QStringLiteral("-p"), image,
                           QStringLiteral("-s"), path});
        QString style = image;
        style.chop(static_cast<int>(qstrlen("last-image")));
        style += QStringLiteral("image-style");
        QStringList args{QStringLiteral("-c"), channel, QStringLiteral("-p"), style};
        if (!existing.contains(style)) {
            args << QStringLiteral("-n") << QStringLiteral("-t") << QStringLiteral("int");
        }
        args << QStringLiteral("-s") << QStringLiteral("3");  // 3: stretched
        steps.run(xfconf, args);
    }
}

void set_kde(const Steps& steps, const QString& path) {
    // FillMode 0 is "Stretch" for the org.kde.image wallpaper plugin.
    const QString script =
        QStringLiteral(
            "var all = desktops(); for (var i = 0; i < all.length; i++) { var d = all[i]; "
            "d.wallpaperPlugin = 'org.kde.image'; "
            "d.currentConfigGroup = Array('Wallpaper', 'org.kde.image', 'General'); "
            "d.writeConfig('Image', %1); d.writeConfig('FillMode', 0); }")
            .arg(quoted_literal(file_uri(path)));
    steps.run(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--dest=org.kde.plasmashell"),
               QStringLiteral("--type=method_call"), QStringLiteral("--print-reply"),
               QStringLiteral("/PlasmaShell"), QStringLiteral("org.kde.PlasmaShell.evaluateScript"),
               QStringLiteral("string:") + script});
}

void set_lxqt(const Steps& steps, const QString& path) {
    steps.run(QStringLiteral("pcmanfm-qt"), {QStringLiteral("--set-wallpaper=") + path,
                                             QStringLiteral("--wallpaper-mode=stretch")});
}

void set_sway(const Steps& steps, const QString& path) {
    steps.run(QStringLiteral("swaymsg"), {QStringLiteral("output"), QStringLiteral("*"),
                                          QStringLiteral("bg"), path, QStringLiteral("stretch")});
}

void set_feh(const Steps& steps, const QString& path) {
    steps.run(QStringLiteral("feh"), {QStringLiteral("--bg-scale"), path});
}

bool on_x11(const DesktopAccess& access) {
    const QString type = access.env(QStringLiteral("XDG_SESSION_TYPE")).toLower();
    if (type == QStringLiteral("x11")) {
        return true;
    }
    if (type == QStringLiteral("wayland")) {
        return false;
    }
    return !access.env(QStringLiteral("DISPLAY")).isEmpty() &&
           access.env(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

}  // namespace

ProgramRun run_program(const QString& program, const QStringList& arguments, int timeout_ms) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // The desktop tools print names in the locale's character set, and we read UTF-8 back; in a
    // C or other non-UTF-8 locale GLib would print "?" for every other letter of a file name.
    if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
    }
    process.start();
    ProgramRun result;
    if (!process.waitForStarted(timeout_ms)) {
        result.status = process.error() == QProcess::Timedout ? ProgramRun::Status::TimedOut
                                                              : ProgramRun::Status::FailedToStart;
        result.standard_error = process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(1000);
        result.status = ProgramRun::Status::TimedOut;
        return result;
    }
    result.standard_output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.standard_error = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() == QProcess::CrashExit) {
        result.status = ProgramRun::Status::Crashed;
        return result;
    }
    result.exit_code = process.exitCode();
    return result;
}

DesktopAccess system_desktop_access() {
    return DesktopAccess{
        [](const QString& program, const QStringList& arguments) {
            return run_program(program, arguments, kProgramTimeoutMs);
        },
        [](const QString& name) { return QProcessEnvironment::systemEnvironment().value(name); },
    };
}

WallpaperBackend select_wallpaper_backend(const DesktopAccess& access) {
    const QStringList desktops = access.env(QStringLiteral("XDG_CURRENT_DESKTOP"))
                                     .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        const QString name = desktop.trimmed().toLower();
        for (const NamedBackend& known : kDesktopNames) {
            if (name == QLatin1String(known.name)) {
                return known.backend;
            }
        }
    }
    // DESKTOP_SESSION may be a path to the session file.
    const QString session = access.env(QStringLiteral("DESKTOP_SESSION"))
                                .section(QLatin1Char('/'), -1)
                                .trimmed()
                                .toLower();
    if (!session.isEmpty()) {
        for (const NamedBackend& known : kSessionPrefixes) {
            if (session.startsWith(QLatin1String(known.name))) {
                return known.backend;
            }
        }
    }
    return on_x11(access) ? WallpaperBackend::Feh : WallpaperBackend::None;
}

QString gvariant_string(const QString& value) {
    return quoted_literal(value);
}

bool parse_gvariant_string(const QString& text, QString& value) {
    const QString t = text.trimmed();
    if (t.size() < 2 || (t.front() != QLatin1Char('\'') && t.front() != QLatin1Char('"')) ||
        t.back() != t.front()) {
        return false;
    }
    const QChar quote = t.front();
    QString out;
    for (qsizetype i = 1; i < t.size() - 1; ++i) {
        QChar c = t[i];
        if (c == quote) {
            return false;  // an unescaped quote inside: not one string
        }
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= t.size() - 1) {
            return false;
        }
        c = t[i];
        switch (c.unicode()) {
            case 'a':
                out += QChar(0x07);
                break;
            case 'b':
                out += QChar(0x08);
                break;
            case 'f':
                out += QChar(0x0C);
                break;
            case 'n':
                out += QChar(0x0A);
                break;
            case 'r':
                out += QChar(0x0D);
                break;
            case 't':
                out += QChar(0x09);
                break;
            case 'v':
                out += QChar(0x0B);
                break;
            case 'u':
            case 'U': {
                const int digits = c == QLatin1Char('u') ? 4 : 8;
                if (i + digits >= t.size()) {
                    return false;
                }
                bool ok = false;
                const uint code = t.mid(i + 1, digits).toUInt(&ok, 16);
                if (!ok) {
                    return false;
                }
                const char32_t code_point = code;
                out += QString::fromUcs4(&code_point, 1);
                i += digits;
                break;
            }
            default:
                out += c;  // \\, \', \" and any other escaped character stand for themselves
        }
    }
    value = out;
    return true;
}

void set_wallpaper(const std::string& file_name, const DesktopAccess& access) {
    // Desktops run elsewhere and need the full path, never one relative to our folder.
    const QFileInfo file(QString::fromStdString(file_name));
    const QString path = file.absoluteFilePath();
    const WallpaperBackend backend = select_wallpaper_backend(access);
    if (backend == WallpaperBackend::None) {
        throw VortelleError(
            QStringLiteral(
                "Cannot set the wallpaper: no supported desktop found (XDG_CURRENT_DESKTOP is "
                "\"%1\", DESKTOP_SESSION is \"%2\", and feh needs an X11 display). Supported are "
                "GNOME, Unity, Budgie, Pantheon, Cinnamon, MATE, XFCE, KDE Plasma, LXQt, sway "
                "and, on X11, feh")
                .arg(access.env(QStringLiteral("XDG_CURRENT_DESKTOP")),
                     access.env(QStringLiteral("DESKTOP_SESSION")))
                .toStdString());
    }
    if (!file.isFile()) {
        fail(backend, QStringLiteral("the picture %1 does not exist").arg(path));
    }
    const Steps steps(access, backend);
    switch (backend) {
        case WallpaperBackend::Gnome:
            set_gnome(steps, path);
            break;
        case WallpaperBackend::Cinnamon:
            set_cinnamon(steps, path);
            break;
        case WallpaperBackend::Mate:
            set_mate(steps, path);
            break;
        case WallpaperBackend::Xfce:
            set_xfce(steps, path);
            break;
        case WallpaperBackend::Kde:
            set_kde(steps, path);
            break;
        case WallpaperBackend::Lxqt:
            set_lxqt(steps, path);
            break;
        case WallpaperBackend::Sway:
            set_sway(steps, path);
            break;
        case WallpaperBackend::Feh:
            set_feh(steps, path);
            break;
        case WallpaperBackend::None:
            break;
    }
}

void set_wallpaper(const std::string& file_name) {
    set_wallpaper(file_name, system_desktop_access());
}

}  // namespace vortelle
