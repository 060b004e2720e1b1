#pragma once
// The whole run of vortelle-movie: the keyframes read and coloured, every frame drawn and
// encoded, the video put in place.

#include <atomic>

#include "movie/movie_options.h"

namespace vortelle::movie {

// Returns the exit status: 0, or 130 when `interrupted` was set (checked between frames; the
// video is then not written). Raises VortelleError (FolderError, EncodeError, OutputError) and
// UsageError for a size that does not fit the keyframes.
int make_movie(const MovieOptions& options, const std::atomic<bool>& interrupted);

}  // namespace vortelle::movie
