#include "gui/spectrum_form.h"

#include <QPainter>
#include <algorithm>

#include "core/files/bitmap.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"
#include "gui/platform/image_convert.h"

TSpectrumForm* SpectrumForm = nullptr;

TSpectrumForm::TSpectrumForm(TFractForm& main) : QWidget(&main, Qt::Window), main_(main) {
    SpectrumForm = this;
    setObjectName(QStringLiteral("SpectrumForm"));
    setWindowTitle(QStringLiteral("Spectrum"));
    // The strip redraws every pixel it owns; nothing else needs the background painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    set_client_size(181, 49);
}

TSpectrumForm::~TSpectrumForm() {
    if (SpectrumForm == this) {
        SpectrumForm = nullptr;
    }
}

void TSpectrumForm::set_client_size(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == canvas_.width() && height == canvas_.height()) {
        return;
    }
    // Keep what the canvas held; new pixels show the form's colour.
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(palette().color(QPalette::Window));
    if (!canvas_.isNull()) {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, canvas_);
    }
    canvas_ = std::move(canvas);
    // A fixed border: the user cannot drag the window to another size.
    setFixedSize(width, height);
}

void TSpectrumForm::SetClientWidth(int width) {
    set_client_size(width, ClientHeight());
}

void TSpectrumForm::SetClientHeight(int height) {
    set_client_size(ClientWidth(), height);
}

void TSpectrumForm::set_pixel(int x, int y, vortelle::TColor colour) {
    if (x < 0 || y < 0 || x >= canvas_.width() || y >= canvas_.height()) {
        return;
    }
    canvas_.setPixel(x, y, vortelle::platform::to_qrgb(colour));
    if (!painting_ && !update_pending_) {
        update_pending_ = true;
        update();
    }
}

void TSpectrumForm::show_in_front() {
    // Both are no-ops for a window already visible and in front, so a paint that ends here does
    // not cause another.
    show();
    raise();
}

void TSpectrumForm::FormPaint() {
    main_.DrawSpectra1Click();
}

void TSpectrumForm::paintEvent(QPaintEvent*) {
    painting_ = true;
    update_pending_ = false;
    vortelle::platform::run_guarded([this] { FormPaint(); });
    painting_ = false;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.drawImage(0, 0, canvas_);
}
