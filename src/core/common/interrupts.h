#pragma once
// SIGINT and SIGTERM as a flag the long work of a program polls, for the command-line programs.

#include <atomic>

namespace vortelle {

// Set by SIGINT and SIGTERM once catch_interrupts() has run.
extern std::atomic<bool> g_interrupted;

// Routes SIGINT and SIGTERM to g_interrupted. A signal ignored by whoever started the program
// (nohup, a background job) stays ignored.
void catch_interrupts();

}  // namespace vortelle
