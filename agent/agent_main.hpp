#pragma once

namespace lumivexora::agent {

// The agent program: configuration from the environment, services, the server, serving until
// SIGINT or SIGTERM, then a bounded wait for submissions under way. Returns the process exit
// status (non-zero when start-up fails).
int run_agent();

}  // namespace lumivexora::agent
