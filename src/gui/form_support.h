#pragma once
// What the dialogs share: their font, their widgets, the display form of a bound, and first-show
// centring.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vortelle::dialogs {

// The dialogs are laid out for the narrow classic sans serif; where it is missing, a font of
// Helvetica's widths keeps the texts inside their boxes (the wider default sans would clip them).
QFont sans_serif(int pixel_height);

// The dialogs' widgets, each named for the tests and placed at fixed pixel positions. A label
// placed at a point sizes itself to its text; one placed in a rectangle keeps that size.
QLabel* add_label(QWidget* parent, const char* name, const QString& text, QPoint position,
                  int font_pixels);
QLabel* add_label(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  int font_pixels);
QLineEdit* add_edit(QWidget* parent, const char* name, QRect geometry);
// Not a default button unless the dialog makes it one: Enter in an edit box clicks nothing.
// Exceptions from on_click reach the user as an error box.
QPushButton* add_button(QWidget* parent, const char* name, const QString& text, QRect geometry,
                        std::function<void()> on_click);

// A bound as the dialogs show it ("%1.18f"), with the user's decimal separator.
QString display_text(long double value);

// Centres the window on its screen the first time it is shown (`centred` remembers that); where
// the user puts it afterwards stays. A window larger than the screen's free area starts at its
// top-left corner.
void centre_on_first_show(QWidget& window, bool& centred);

// Moves a window the least that makes its frame fit its screen's free area (the desktop's panels
// left out). A window larger than that area keeps the top-left corner of its frame on it, so that
// its title bar and menus stay in reach while the rest of it lies past the right or bottom edge.
void keep_on_screen(QWidget& window);

// Escape belongs to the dialog while it has the keyboard (the main window's Escape stops drawing):
// it closes the dialog, as Cancel would, and changes nothing else.
void close_on_escape(QWidget& dialog);

}  // namespace vortelle::dialogs
