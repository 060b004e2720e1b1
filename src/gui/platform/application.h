#pragma once
// The application object's share of the program: its title and the default error handler,
// which shows an error that ended a command and lets the program go on.

#include <QApplication>
#include <QString>
#include <functional>
#include <utility>

#include "vortelle_version.h"

namespace vortelle::platform {

inline constexpr const char* kApplicationTitle = vortelle::kVersionTitle;

// The message as the handler shows it: a full stop is appended when the last character sorts
// after ".".
QString error_box_text(const QString& message);

// Shows the message box (error icon, the application's title), or hands the message to the sink
// that a test installed. Returns when the user has closed the box.
void show_error(const QString& message);

// Tests read the messages here instead of facing a modal box; an empty function restores the box.
using ErrorSink = std::function<void(const QString& shown_text)>;
void set_error_sink(ErrorSink sink);

// Call from a catch block: reports the exception being handled through show_error.
void report_current_exception();

// Runs a handler; an error it raises ends it and is reported, and the program goes on.
template <class F>
void run_guarded(F&& handler) {
    try {
        std::forward<F>(handler)();
    } catch (...) {
        report_current_exception();
    }
}

// Wraps a handler for a signal connection.
template <class F>
auto guarded(F handler) {
    return [handler = std::move(handler)](auto&&...) mutable { run_guarded(handler); };
}

// The application object: sets the title and catches, as a last line, an error that a handler let
// through to the event loop.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vortelle::platform
