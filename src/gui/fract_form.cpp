#include "gui/platform/image_convert.h"
#include "gui/fract_form.h"

#include <QAction>
#include <QCloseEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "gui/form_support.h"
#include "gui/platform/application.h"
#include "gui/platform/ui_sync.h"
#include "gui/fract_thread.h"
#include "gui/fract_canvas.h"

using vortelle::platform::guarded;

namespace fract {

Extended x_min, x_max, y_min, y_max;
Extended prev_x_min, prev_x_max, prev_y_min, prev_y_max;
std::array<double, vortelle::kMaxColumns> x_coords;
std::array<double, vortelle::kMaxRows> y_coords;
vortelle::ColorTable colors;
std::int32_t max_iterations;
std::atomic<bool> drawing;
std::atomic<bool> interlaced_4x4;
std::atomic<bool> interlaced_2x2;
bool resizing;
bool dragging;
TPoint drag_start, drag_end;
std::unique_ptr<vortelle::TBitmap> fractal_bitmap;

void reset_view_state() {
    x_min = x_max = y_min = y_max = 0;
    prev_x_min = prev_x_max = prev_y_min = prev_y_max = 0;
    x_coords.fill(0);
    y_coords.fill(0);
    colors.fill(0);
    max_iterations = 0;
    drawing = false;
    interlaced_4x4 = false;
    interlaced_2x2 = false;
    resizing = false;
    dragging = false;
    drag_start = drag_end = TPoint{};
    fractal_bitmap.reset();
}

}  // namespace fract

TFractForm* FractForm = nullptr;

TFractForm::TFractForm(QWidget* parent) : QMainWindow(parent) {
    FractForm = this;
    fract::reset_view_state();
    setWindowTitle(QStringLiteral("Vortelle"));
    // An outer size of about 288 x 244 with a usual frame and caption.
    resize(280, 217);
    ui_requests_ = new vortelle::platform::UiRequestChannel(this);
    canvas_ = new TFractCanvas(this);
    setCentralWidget(canvas_);
    build_menu();
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, guarded([this] { Timer1Timer(); }));
    Timer1->start();
    // Lay the window out now, so the client size is known before the first render.
    layout()->activate();
    client_width_ = canvas_->width();
    client_height_ = canvas_->height();
    FormCreate();
}

TFractForm::~TFractForm() {
    FormDestroy();
    if (FractForm == this) {
        FractForm = nullptr;
    }
}

void TFractForm::FormCreate() {
    // Qt composes every paint off screen already (double buffering).
    fract::fractal_bitmap = std::make_unique<vortelle::TBitmap>();
    fract::fractal_bitmap->set_width(ClientWidth());
    fract::fractal_bitmap->set_height(ClientHeight());
    fract::resizing = true;
    fract::drawing = false;
    fract::dragging = false;
    fract::x_min = -4;
    fract::x_max = 4;
    fract::y_min = -3;
    fract::y_max = 3;
    vortelle::apply_color_scheme(vortelle::ColorScheme::DoubleRainbow, fract::colors,
                                 fract::max_iterations);
    fract::interlaced_2x2 = false;
    Options1->actions().at(2)->setChecked(false);
    fract::interlaced_4x4 = true;
    Options1->actions().at(3)->setChecked(true);
    compute_fractal();
}

void TFractForm::FormDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    stop_fractal();
    fract_thread_.reset();
    fract::fractal_bitmap.reset();
    fract::resizing = true;
}

void TFractForm::stop_fractal() {
    if (fract_thread_ && fract::drawing) {
        fract_thread_->Terminate();
        fract_thread_->WaitFor();
    }
}

void TFractForm::compute_fractal() {
    stop_fractal();
    if (fract::fractal_bitmap && fract::fractal_bitmap->height() > 0 && !fract::drawing) {
        // The band must never be drawn while the worker draws.
        end_drag();
        fract::drawing = true;
        // The previous worker has ended; replacing it releases it.
        fract_thread_.reset();
        fract_thread_ = std::make_unique<TFractThread>(*this);
    }
}

void TFractForm::copy_bitmap_to_window() {
    std::lock_guard lock(window_canvas_lock_);
    copy_bitmap_locked();
}

void TFractForm::copy_bitmap_locked() {
    if (fract::fractal_bitmap) {
        window_image_ = vortelle::platform::to_image(*fract::fractal_bitmap);
    } else {
        window_image_ = QImage();
    }
    window_image_fresh_ = true;
    ++window_copies_;
}

QImage TFractForm::window_image() const {
    std::lock_guard lock(window_canvas_lock_);
    return window_image_.copy();
}

void TFractForm::invalidate_form() {
    canvas_->update();
}

void TFractForm::FormPaint() {
    copy_bitmap_to_window();
    canvas_->update();
}

void TFractForm::paint_client(QPainter& painter) {
    std::lock_guard lock(window_canvas_lock_);
    // A paint copies the bitmap, unless the copy that asked for this paint was just made.
    if (!window_image_fresh_) {
        copy_bitmap_locked();
    }
    window_image_fresh_ = false;
    painter.drawImage(0, 0, window_image_);
}

void TFractForm::Timer1Timer() {
    if (!fract::resizing && fract::drawing) {
        FormPaint();
    }
}

int TFractForm::ClientWidth() const {
    return canvas_->width();
}
int TFractForm::ClientHeight() const {
    return canvas_->height();
}

void TFractForm::SetClientWidth(int width) {
    width = std::clamp(width, 0, vortelle::kMaxColumns);
    if (width != ClientWidth()) {
        resize(this->width() + width - ClientWidth(), height());
    }
}

void TFractForm::SetClientHeight(int height) {
    height = std::clamp(height, 0, vortelle::kMaxRows);
    if (height != ClientHeight()) {
        resize(width(), this->height() + height - ClientHeight());
    }
}

void TFractForm::client_resized(int width, int height) {
    client_width_ = width;
    client_height_ = height;
    FormResize();
}

void TFractForm::FormResize() {
    if (!fract::resizing) {
        fract::resizing = true;
        stop_fractal();
        fract::fractal_bitmap->set_width(ClientWidth());
        fract::fractal_bitmap->set_height(ClientHeight());
        compute_fractal();
    }
    fract::resizing = false;
}

void TFractForm::STOP1Click() {
    stop_fractal();
}

void TFractForm::Interlaced2x21Click() {
    QAction* item = Options1->actions().at(2);
    if (fract::interlaced_2x2) {
        fract::interlaced_2x2 = false;
        item->setChecked(false);
    } else {
        fract::interlaced_2x2 = true;
        item->setChecked(true);
    }
}

void TFractForm::Interlaced4x41Click() {
    QAction* item = Options1->actions().at(3);
    if (fract::interlaced_4x4) {
        fract::interlaced_4x4 = false;
        item->setChecked(false);
    } else {
        fract::interlaced_4x4 = true;
        item->setChecked(true);
    }
}

void TFractForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The layout leaves the client area alone once it has no rows; keep it exactly the part of the
    // window below the menu bar, down to zero height, so the picture always follows the window.
    const int top = menuBar()->isVisible() ? menuBar()->geometry().bottom() + 1 : 0;
    const QRect client(0, top, std::min(width(), vortelle::kMaxColumns),
                       std::clamp(height() - top, 0, vortelle::kMaxRows));
    if (canvas_->geometry() != client) {
        canvas_->setGeometry(client);
    }
}

void TFractForm::showEvent(QShowEvent* event) {
    vortelle::dialogs::centre_on_first_show(*this, centred_);
    QMainWindow::showEvent(event);
}

void TFractForm::ws3() {
    close();
}

void TFractForm::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program; the destructor stops the worker first.
    event->accept();
}
