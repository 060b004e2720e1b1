#pragma once
// core/common: what every part of the core may use (errors, memory limits, threads that share
// out work); it includes nothing of the project's.
//
// Errors that end a command and reach the application's default error handler.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vortelle {

// Every error the program reports to the user. The message is shown as it stands
// (the handler only appends a full stop where needed).
class VortelleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised where an index leaves its table, as range checking would.
class RangeError : public VortelleError {
  public:
    RangeError() : VortelleError("Range check error") {}
};

// Returns index when it lies in [0, size), raises RangeError otherwise.
inline std::size_t range_checked(long long index, std::size_t size) {
    if (index < 0 || static_cast<unsigned long long>(index) >= size) {
        throw RangeError();
    }
    return static_cast<std::size_t>(index);
}

}  // namespace vortelle
