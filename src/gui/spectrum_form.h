#pragma once
// The spectrum window: the palette in force as a strip, one pixel column per entry.

#include <QImage>
#include <QWidget>

#include "core/colour/palettes.h"

class TFractForm;

class TSpectrumForm : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, owned by the main window, whose view and commands it uses.
    explicit TSpectrumForm(TFractForm& main);
    ~TSpectrumForm() override;

    // The client size; the border is fixed, so only these setters change it.
    int ClientWidth() const noexcept { return canvas_.width(); }
    int ClientHeight() const noexcept { return canvas_.height(); }
    void SetClientWidth(int width);
    void SetClientHeight(int height);

    // Sets one pixel of the window's canvas; pixels outside the client area are clipped.
    void set_pixel(int x, int y, vortelle::TColor colour);
    // Makes the window visible and brings it to the front.
    void show_in_front();

    // Paint: draws the strip anew from the palette in force.
    void FormPaint();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TFractForm& main_;
    void set_client_size(int width, int height);

    // What the canvas holds; every paint redraws it before showing it.
    QImage canvas_;
    // Inside a paint the canvas goes to the screen at the end of that paint, so drawing must not
    // ask for another one (that would repaint for ever).
    bool painting_ = false;
    // One repaint already asked for covers every pixel set until it runs.
    bool update_pending_ = false;
};

extern TSpectrumForm* SpectrumForm;
