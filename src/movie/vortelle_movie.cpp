// vortelle-movie: a zoom video from the keyframes vortelle-render --keyframes drew.

#include <atomic>
#include <cstdio>
#include <exception>

#include "core/common/interrupts.h"
#include "core/files/output_file.h"
#include "movie/movie_options.h"
#include "movie/movie_run.h"
#include "vortelle_version.h"

namespace {

constexpr const char* kProgram = "vortelle-movie";

using vortelle::catch_interrupts;
using vortelle::g_interrupted;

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
