#pragma once
// The main window's client area: shows the picture and takes the mouse.

#include <QWidget>

class QMouseEvent;
class QWheelEvent;
class TFractForm;

class TFractCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit TFractCanvas(TFractForm* form);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

  private:
    bool form_alive() const;
    // The event's position in the picture's device pixels.
    QPoint position(const QMouseEvent& event) const;
    // Whether a mouse event reaches the handlers: over the client area always, elsewhere only while
    // the left button holds the pointer captured.
    bool reaches_handlers(const QMouseEvent& event) const;
    // The system took the mouse away during a left-button drag: report a release at (-1, -1).
    void cancel_mouse_mode();

    TFractForm* form_;
    // Set by a left press over the client area, cleared by the left release or a cancelled mode.
    bool left_captured_ = false;
};
