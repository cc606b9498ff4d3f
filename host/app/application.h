#pragma once

#include <QStringList>

namespace host {

class AppDelegate;

// What a second start handed over: its arguments as pairing links, or, when it had none, the
// user asking for the window.
void deliverHandedArguments(AppDelegate& delegate, const QStringList& arguments);

// The host program: one per user session, the controller, the event loop. Returns the exit code.
int runApplication(int argc, char** argv);

}  // namespace host
