// Program entry of the explorer.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/startup.h"
#include "app/system_limits.h"
#include "core/files/output_file.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"

namespace {

// Qt aborts when it finds no display; say so plainly instead.
bool display_available() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        return true;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    if (!display_available()) {
        std::fprintf(stderr,
                     "vortelle: no display to open the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set).\nRun it from a desktop session.\n");
        return 1;
    }
    // Before the toolkit starts: what it cannot get later, it waits for or aborts on.
    const std::string problem = vortelle::app::window_limits_problem();
    if (!problem.empty()) {
        std::fprintf(stderr, "vortelle: %s\n", problem.c_str());
        return 1;
    }
    // A window closed by SIGTERM, SIGINT or SIGHUP while it saves leaves no half-written file.
    vortelle::remove_unfinished_files_on_signals();
    try {
        vortelle::platform::TApplication app(argc, argv);
        const auto main_window = start_application(QCoreApplication::arguments());
        return app.exec();
    } catch (const std::bad_alloc&) {
        // Past the check, memory can still run out while the window is built.
        std::fprintf(stderr, "vortelle: not enough memory to open the window\n");
        return 1;
    }
}
