#pragma once

#include <functional>

namespace host {

// Runs `onSignal` on the main thread when the process gets SIGTERM or SIGINT (a logout, kill,
// Ctrl-C), so they end the program the same way as its own quit command. Call once.
void handleTerminationSignals(std::function<void()> onSignal);

}  // namespace host
