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

#include "core/navigation.h"
#include "gui/form_support.h"
#include "gui/platform/application.h"
#include "gui/platform/ui_sync.h"
#include "gui/fract_thread.h"
#include "gui/fract_canvas.h"

using vortelle::platform::guarded;

TFractForm* FractForm = nullptr;

TFractForm::TFractForm(QWidget* parent) : QMainWindow(parent) {
    FractForm = this;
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
    view_.fractal_bitmap = std::make_unique<vortelle::TBitmap>();
    view_.fractal_bitmap->set_width(ClientWidth());
    view_.fractal_bitmap->set_height(ClientHeight());
    view_.resizing = true;
    view_.drawing = false;
    view_.dragging = false;
    vortelle::restart_region(view_);
    vortelle::apply_color_scheme(vortelle::ColorScheme::DoubleRainbow, view_.colors,
                                 view_.max_iterations);
    view_.interlaced_2x2 = false;
    Options1->actions().at(2)->setChecked(false);
    view_.interlaced_4x4 = true;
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
    view_.fractal_bitmap.reset();
    view_.resizing = true;
}

void TFractForm::stop_fractal() {
    if (fract_thread_ && view_.drawing) {
        fract_thread_->Terminate();
        fract_thread_->WaitFor();
    }
}

void TFractForm::compute_fractal() {
    stop_fractal();
    if (view_.fractal_bitmap && view_.fractal_bitmap->height() > 0 && !view_.drawing) {
        // The band must never be drawn while the worker draws.
        end_drag();
        view_.drawing = true;
        // The previous worker has ended; replacing it releases it.
        fract_thread_.reset();
        fract_thread_ = std::make_unique<TFractThread>(*this, view_);
    }
}

void TFractForm::copy_bitmap_to_window() {
    std::lock_guard lock(window_canvas_lock_);
    copy_bitmap_locked();
}

void TFractForm::copy_bitmap_locked() {
    if (view_.fractal_bitmap) {
        window_image_ = vortelle::platform::to_image(*view_.fractal_bitmap);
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
    if (!view_.resizing && view_.drawing) {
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
    if (!view_.resizing) {
        view_.resizing = true;
        stop_fractal();
        view_.fractal_bitmap->set_width(ClientWidth());
        view_.fractal_bitmap->set_height(ClientHeight());
        compute_fractal();
    }
    view_.resizing = false;
}

void TFractForm::STOP1Click() {
    stop_fractal();
}

namespace {

// Flips a preview pass flag and its check mark together. A render that has not reached the pass
// yet follows the new setting.
void toggle_interlace(std::atomic<bool>& flag, QAction* item) {
    const bool on = !flag.load();
    flag = on;
    item->setChecked(on);
}

}  // namespace

void TFractForm::Interlaced2x21Click() {
    toggle_interlace(view_.interlaced_2x2, Options1->actions().at(2));
}

void TFractForm::Interlaced4x41Click() {
    toggle_interlace(view_.interlaced_4x4, Options1->actions().at(3));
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
