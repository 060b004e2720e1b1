#include "render/fract_canvas.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/application.h"
#include "render/fract.h"

using vortelle::platform::run_guarded;

TFractCanvas::TFractCanvas(TFractForm* form) : QWidget(form), form_(form) {
    setObjectName(QStringLiteral("Image1"));
    // The pixel tables bound the picture.
    setMaximumSize(vortelle::kMaxColumns, vortelle::kMaxRows);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

void TFractCanvas::paintEvent(QPaintEvent*) {
    run_guarded([this] {
        QPainter painter(this);
        form_->paint_client(painter);
    });
}

void TFractCanvas::resizeEvent(QResizeEvent*) {
    run_guarded([this] { form_->client_resized(width(), height()); });
}

void TFractCanvas::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    run_guarded([&] { form_->Image1MouseDown(event->button(), event->modifiers(), p.x(), p.y()); });
}

void TFractCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    run_guarded([&] { form_->Image1MouseMove(event->modifiers(), p.x(), p.y()); });
}

void TFractCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    run_guarded([&] { form_->Image1MouseUp(event->button(), event->modifiers(), p.x(), p.y()); });
}

bool TFractCanvas::event(QEvent* event) { return QWidget::event(event); }
