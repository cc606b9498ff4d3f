#pragma once

#include <atomic>

// How the operating system asks the agent to stop, and how it leaves; one file per platform
// (stop_signals_posix.cpp, stop_signals_win.cpp).
namespace lumivexora::agent {

// From now on a stop request sets *stop: SIGINT and SIGTERM (the host quitting, a logout) on
// POSIX systems; Ctrl+C, Ctrl+Break, the console closing, logoff and shutdown on Windows. A
// client that goes away mid-answer never ends the process (SIGPIPE is ignored).
void install_stop_handlers(std::atomic<bool>& stop);

// Ends the process at once with `status`, without waiting for any thread and without running
// destructors: request threads and the signing thread never keep the agent alive.
[[noreturn]] void leave_process(int status);

}  // namespace lumivexora::agent
