#include "gui/fract_canvas.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "gui/fract_form.h"
#include "gui/platform/application.h"

using vortelle::platform::run_guarded;

namespace {

// The device pixel under the pointer (the picture has one pixel per device pixel); flooring keeps
// a position just left of or above the client area outside it.
QPoint pixel_position(QPointF p, qreal ratio) {
    return QPoint(static_cast<int>(std::floor(p.x() * ratio)),
                  static_cast<int>(std::floor(p.y() * ratio)));
}

}  // namespace

TFractCanvas::TFractCanvas(TFractForm* form) : QWidget(form), form_(form) {
    setObjectName(QStringLiteral("Image1"));
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The picture covers the client area, and paint fills whatever it does not: Qt need not clear
    // a whole frame first that is painted over at once.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Button);
    // The band follows the pointer over the picture even with no button held (a drag whose
    // release happened elsewhere is still in progress).
    setMouseTracking(true);
    // Taking focus on a press lets a popup that opens during a drag be noticed.
    setFocusPolicy(Qt::ClickFocus);
}

void TFractCanvas::paintEvent(QPaintEvent*) {
    run_guarded([this] {
        QPainter painter(this);
        form_->paint_client(painter);
    });
}

void TFractCanvas::resizeEvent(QResizeEvent*) {
    run_guarded([this] { form_->client_resized(); });
}

bool TFractCanvas::form_alive() const {
    // The main window's destructor has already freed the picture when its children go.
    return FractForm == form_;
}

bool TFractCanvas::reaches_handlers(const QMouseEvent& event) const {
    // Qt grabs the pointer for every button; the program's window captures it for the left button
    // only, so events of the other buttons count only over the client area.
    return form_alive() &&
           (left_captured_ ||
            QRect(0, 0, form_->picture_width(), form_->picture_height()).contains(position(event)));
}

void TFractCanvas::mousePressEvent(QMouseEvent* event) {
    if (!reaches_handlers(*event)) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        left_captured_ = true;
    }
    const QPoint p = position(*event);
    run_guarded([&] { form_->Image1MouseDown(event->button(), event->modifiers(), p.x(), p.y()); });
}

void TFractCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!reaches_handlers(*event)) {
        return;
    }
    const QPoint p = position(*event);
    run_guarded([&] { form_->Image1MouseMove(event->modifiers(), p.x(), p.y()); });
}

void TFractCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!reaches_handlers(*event)) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        left_captured_ = false;
    }
    const QPoint p = position(*event);
    run_guarded([&] { form_->Image1MouseUp(event->button(), event->modifiers(), p.x(), p.y()); });
}

QPoint TFractCanvas::position(const QMouseEvent& event) const {
    return pixel_position(event.position(), devicePixelRatioF());
}

void TFractCanvas::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!form_alive()) {
        return;
    }
    const QPoint p = pixel_position(event->position(), devicePixelRatioF());
    const int delta = event->angleDelta().y();
    run_guarded([&] { form_->Image1MouseWheel(delta, p.x(), p.y()); });
}

void TFractCanvas::cancel_mouse_mode() {
    if (!left_captured_) {
        return;
    }
    left_captured_ = false;
    if (!form_alive()) {
        return;
    }
    run_guarded([this] { form_->Image1MouseUp(Qt::LeftButton, Qt::NoModifier, -1, -1); });
}

bool TFractCanvas::event(QEvent* event) {
    switch (event->type()) {
        // The window lost activation, a popup (a menu opened from the keyboard) took the mouse, or
        // the picture went away: the left button's capture ends as if released off the picture.
        case QEvent::WindowDeactivate:
        case QEvent::UngrabMouse:
        case QEvent::Hide:
            cancel_mouse_mode();
            break;
        case QEvent::FocusOut:
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) {
                cancel_mouse_mode();
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}
