#pragma once
// Makes a picture file the current user's desktop wallpaper, stretched over the screen, through
// the settings store of whichever desktop runs: gsettings, xfconf, Plasma's scripting interface,
// pcmanfm-qt, swaymsg, or feh on a bare X11 session.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace vortelle {

// The outcome of one external program.
struct ProgramRun {
    enum class Status { Finished, FailedToStart, Crashed, TimedOut };
    Status status = Status::Finished;
    int exit_code = 0;
    QString standard_output;
    QString standard_error;
};

// What the wallpaper code may touch outside the program: it runs programs and reads the
// environment only through these, so tests can stand in for both.
struct DesktopAccess {
    // Runs a program (looked up on PATH) with exactly these arguments, no shell.
    std::function<ProgramRun(const QString& program, const QStringList& arguments)> run;
    // The value of an environment variable, empty when unset.
    std::function<QString(const QString& name)> env;
};

// The real thing: QProcess with a time limit, and the process environment.
DesktopAccess system_desktop_access();

// Runs one program through QProcess, without a shell, killing it after timeout_ms.
ProgramRun run_program(const QString& program, const QStringList& arguments, int timeout_ms);

enum class WallpaperBackend { None, Gnome, Cinnamon, Mate, Xfce, Kde, Lxqt, Sway, Feh };

// The desktop in charge: the first known entry of the colon list XDG_CURRENT_DESKTOP, else
// DESKTOP_SESSION, else feh when an X11 display is there, else None.
WallpaperBackend select_wallpaper_backend(const DesktopAccess& access);

// A string as GVariant text ('...', with \ and ' escaped), the form gsettings takes.
QString gvariant_string(const QString& value);
// Reads a GVariant text string as gsettings prints it ('...' or "..."); false if it is none.
bool parse_gvariant_string(const QString& text, QString& value);

// Makes file_name (relative names are taken from the current folder) the wallpaper of the
// current user, stretched. Raises VortelleError naming what was tried when no backend applies
// or a step fails; settings written before the failing step stay, later ones are not written.
void set_wallpaper(const std::string& file_name, const DesktopAccess& access);
void set_wallpaper(const std::string& file_name);

}  // namespace vortelle
