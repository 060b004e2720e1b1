#include "gui/platform/image_convert.h"

namespace vortelle::platform {

QImage to_image(const PixelBuffer& pixels) {
    QImage image(pixels.width(), pixels.height(), QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            line[x] = to_qrgb(pixels.pixel(x, y));
        }
    }
    return image;
}

}  // namespace vortelle::platform
