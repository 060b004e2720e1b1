#pragma once
// Start-up: the application's seven windows.

#include <memory>

class TFractForm;

// Creates the seven windows in order, the main window first (its creation starts the first
// render). The other six are owned by the main window and stay hidden.
std::unique_ptr<TFractForm> create_application_windows();
