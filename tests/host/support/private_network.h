#pragma once

#include <QString>

namespace host::test {

// Moves the calling process into a network namespace of its own with the loopback interface
// up: port 443 of "localhost" is then free to take, and nothing leaves the machine. Call before
// any thread starts (threads keep the namespace they were born in). Empty on success, else why
// not (it needs root or CAP_SYS_ADMIN).
QString enterPrivateNetwork();

// When the test environment is promised (CI=true) a missing facility is a failure; elsewhere
// the test may skip.
bool testEnvironmentRequired();

}  // namespace host::test
