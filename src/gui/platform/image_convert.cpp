#include "gui/platform/image_convert.h"

namespace vortelle::platform {

void convert_row(const PixelBuffer& pixels, int y, QRgb* line) {
    const std::atomic<TColor>* row = pixels.row(y);
    const int w = pixels.width();
    for (int x = 0; x < w; ++x) {
        line[x] = to_qrgb(row[x].load(std::memory_order_relaxed));
    }
}

QImage to_image(const PixelBuffer& pixels) {
    QImage image(pixels.width(), pixels.height(), QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        convert_row(pixels, y, reinterpret_cast<QRgb*>(image.scanLine(y)));
    }
    return image;
}

}  // namespace vortelle::platform
