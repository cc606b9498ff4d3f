#pragma once

#include <functional>

namespace host {

// Runs `onSignal` on the main thread when the process gets SIGTERM, SIGINT or SIGHUP (a logout,
// kill, Ctrl-C, the terminal closed), so they end the program the same way as its own quit
// command; a SIGHUP that is ignored when the program starts stays ignored. Call once.
void handleTerminationSignals(std::function<void()> onSignal);

}  // namespace host
