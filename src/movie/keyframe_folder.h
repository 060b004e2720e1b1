#pragma once
// A folder of zoom-video keyframes as vortelle-render --keyframes leaves it: manifest.txt, which
// names the picture size, the scheme, the colouring and every keyframe's file, and the files,
// keyframe k at the location's Zoom / 2^k, the last one holding the whole set.

#include <string>
#include <vector>

#include "core/colour/colouring.h"
#include "core/colour/palettes.h"
#include "core/common/errors.h"

namespace vortelle::movie {

// A folder that is missing, holds no keyframes, or lacks some of them.
class FolderError : public VortelleError {
  public:
    using VortelleError::VortelleError;
};

struct KeyframeFolder {
    std::string dir;
    int width = 0;
    int height = 0;
    ColorScheme scheme = ColorScheme::DoubleRainbow;
    Colouring colouring;
    std::vector<std::string> files;  // keyframe k's path at index k

    int count() const noexcept { return static_cast<int>(files.size()); }
};

// Reads the manifest and checks that every keyframe it names is a file. Raises FolderError.
KeyframeFolder read_keyframe_folder(const std::string& dir);

}  // namespace vortelle::movie
