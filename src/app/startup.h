#pragma once
// Start-up: the application's seven windows, and the main window shown as `vortelle [FILE]` asks.

#include <QStringList>
#include <memory>

class TFractForm;

// Creates the seven windows in order, the main window first (its creation starts the first
// render). The other six are owned by the main window and stay hidden.
std::unique_ptr<TFractForm> create_application_windows();

// The windows, with the main window shown. A location file given after the program's name is
// shown once the window has its real picture size; a bad one is reported and the window stays
// with the whole set.
std::unique_ptr<TFractForm> start_application(const QStringList& arguments);
