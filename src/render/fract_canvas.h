#pragma once
// The main window's client area: shows the picture and takes the mouse.

#include <QWidget>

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
    bool event(QEvent* event) override;

private:
    TFractForm* form_;
};
