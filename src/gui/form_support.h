#pragma once
// What the dialogs share: their font, the display form of a bound, and first-show centring.

#include <QFont>
#include <QString>

class QWidget;

namespace vortelle::dialogs {

// The dialogs are laid out for the narrow classic sans serif; where it is missing, a font of
// Helvetica's widths keeps the texts inside their boxes (the wider default sans would clip them).
QFont sans_serif(int pixel_height);

// A bound as the dialogs show it ("%1.18f"), with the user's decimal separator.
QString display_text(long double value);

// Centres the window on its screen the first time it is shown (`centred` remembers that); where
// the user puts it afterwards stays.
void centre_on_first_show(QWidget& window, bool& centred);

}  // namespace vortelle::dialogs
