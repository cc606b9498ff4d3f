#pragma once

namespace host {

// The host program: one per user session, the controller, the event loop. Returns the exit code.
int runApplication(int argc, char** argv);

}  // namespace host
