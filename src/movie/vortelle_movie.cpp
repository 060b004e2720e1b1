// vortelle-movie: a zoom video from the keyframes vortelle-render --keyframes drew.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "core/files/output_file.h"
#include "movie/movie_options.h"
#include "movie/movie_run.h"
#include "vortelle_version.h"

namespace {

constexpr const char* kProgram = "vortelle-movie";

// Set by SIGINT and SIGTERM: the run stops before its next frame and writes no video.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
}

void catch_interrupts() {
    for (const int sig : {SIGINT, SIGTERM}) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    vortelle::movie::MovieOptions options;
    try {
        options = vortelle::movie::parse_movie_options(argc, argv);
    } catch (const vortelle::movie::UsageError& e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, e.what(),
                     kProgram);
        return 2;
    }
    if (options.help) {
        std::fputs(vortelle::movie::movie_help_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s (Vortelle) %s\n", kProgram, vortelle::kVersion);
        return 0;
    }
    // SIGHUP, or a signal while the file is set up, removes an unfinished file before the
    // program ends; SIGINT and SIGTERM are then taken over to stop between frames.
    vortelle::remove_unfinished_files_on_signals();
    catch_interrupts();
    try {
        return vortelle::movie::make_movie(options, g_interrupted);
    } catch (const vortelle::movie::UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
